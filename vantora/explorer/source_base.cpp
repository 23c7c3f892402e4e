#include "explorer/source_base.h"

#include "base/message_box.h"
#include "base/notifier.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <cxxabi.h>

using vantoracore::CoreError;
using vantoracore::ErrorKind;

// ---- Exp2ConnMgrEvents --------------------------------------------------------------------------------------

namespace {
std::function<void(Exp2ConnMgr*)> guarded(Exp2ConnMgrEvents::Handler handler) {
    return [h = std::move(handler)](Exp2ConnMgr* conn_mgr) {
        run_guarded([&] {
            if (h && conn_mgr) h(*conn_mgr);
        });
    };
}
}  // namespace

QMetaObject::Connection Exp2ConnMgrEvents::on_connection_ok_connect(const QObject* context, Handler handler) {
    return connect(this, &Exp2ConnMgrEvents::_on_connection_ok, context, guarded(std::move(handler)));
}

void Exp2ConnMgrEvents::on_connection_ok(Exp2ConnMgr& conn_mgr) { Q_EMIT _on_connection_ok(&conn_mgr); }

QMetaObject::Connection Exp2ConnMgrEvents::on_connection_cancel_connect(const QObject* context, Handler handler) {
    return connect(this, &Exp2ConnMgrEvents::_on_connection_cancel, context, guarded(std::move(handler)));
}

void Exp2ConnMgrEvents::on_connection_cancel(Exp2ConnMgr& conn_mgr) { Q_EMIT _on_connection_cancel(&conn_mgr); }

// ---- Exp2ConnMgr --------------------------------------------------------------------------------------------

Exp2ConnMgr::Exp2ConnMgr(DefinedConnectionPtr conn_, std::shared_ptr<Explore2Task> explore2_task_,
                         QWidget* conn_holder_widget_, vantoracore::CloudNodePtr node_) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    conn = std::move(conn_);
    uuid = conn ? conn->uuid : QString();
    // Read as every reader of a saved connection reads it (a worksheet reconnecting to its source too): its
    // secrets resolved.
    const vantoracore::ConnConf& saved = conf_of(conn);
    const vantoracore::ConnConfResult resolved = vantoracore::resolve_secrets(*conn);
    conn_conf = resolved.op_result.success && resolved.conn_conf ? resolved.conn_conf : saved.clone();
    if (vantoracore::is_saved(*conn)) conn_conf->defined_conn_uuid = conn->uuid;
    region = conn->region;
    api_manager = &vantoracore::api_manager_glbl();
    notifier = &notifier_glbl();
    thread_manager = &thread_manager_glbl();
    conn_holder_widget = conn_holder_widget_;
    message_box = std::make_unique<MsgBox>(conn_holder_widget_);
    explore2_task = std::move(explore2_task_);
    explore2_result = nullptr;
    selected_path.reset();
    node = std::move(node_);
    webs_client_mgr = nullptr;
    if (node) webs_client_mgr = std::make_shared<vantoracore::WebsClientManager>(node);
}

Exp2ConnMgr::~Exp2ConnMgr() = default;

const vantoracore::ConnConf& Exp2ConnMgr::conf_of(const DefinedConnectionPtr& conn) {
    if (!conn || !conn->conn_conf)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("A connection without a configuration cannot be opened"));
    return *conn->conn_conf;
}

void Exp2ConnMgr::init() {
    conn_widget = nullptr;
    create_widgets();
    events = std::make_unique<Exp2ConnMgrEvents>();
}

void Exp2ConnMgr::create_widgets() {
    create_conn_widget();
    if (!conn_widget)
        throw CoreError(ErrorKind::Internal, QStringLiteral("Exp2ConnMgr for uuid: %1 built no connection view").arg(uuid));
    conn_widget->setVisible(false);
}

void Exp2ConnMgr::create_conn_widget() { throw CoreError(ErrorKind::Internal, QString()); }

void Exp2ConnMgr::display() {
    if (conn_widget) conn_widget->setVisible(true);
    _on_display();
}

void Exp2ConnMgr::hide() {
    if (conn_widget) conn_widget->setVisible(false);
}

void Exp2ConnMgr::delete_() { _tear_down(true); }

void Exp2ConnMgr::delete_async() { _tear_down(false); }

void Exp2ConnMgr::_tear_down(bool wait) {
    logger->debug(QStringLiteral("Deleting conn mgr uuid: ") + uuid);
    _un_register_events();
    logger->debug(QStringLiteral("Unregistered from events. conn mgr uuid: ") + uuid);
    if (!webs_client_mgr) return;
    if (wait)
        webs_client_mgr->delete_();
    else
        webs_client_mgr->delete_async();
}

bool Exp2ConnMgr::is_editable() const { return conn->editable; }

bool Exp2ConnMgr::can_install_driver() const { return false; }

void Exp2ConnMgr::on_install_driver() {}

// ---- the script runner --------------------------------------------------------------------------------------

void Exp2ConnMgr::_start_run_script_thread(const std::optional<QString>& file_path, bool run_as_sudo) {
    logger->debug(QStringLiteral("Will run : ") + file_path.value_or(QStringLiteral("None")));
    auto* job = new RunScriptThread(conn_widget.data(), webs_client_mgr, file_path, run_as_sudo, {},
                                    QStringLiteral("Run script finished"),
                                    QStringLiteral("Error occurred while running script"));
    const std::weak_ptr<int> alive = m_alive;
    thread_manager->start_dynamic_thread(job, [this, alive](VNThread* finished) {
        if (alive.lock()) _run_script_finished(finished);
    });
    message_box->information(QStringLiteral("Starting running script"));
}

void Exp2ConnMgr::_run_script_finished(VNThread* run_script_thread) {
    auto* job = qobject_cast<RunScriptThread*>(run_script_thread);
    if (!job) return;
    const QString details = QStringLiteral("std err: ") + job->script_std_err.value_or(QStringLiteral("None")) +
                            QStringLiteral("\n\nstd out: ") + job->script_std_out.value_or(QStringLiteral("None"));
    if (job->op_result.success && job->script_std_err.value_or(QString()).isEmpty()) {
        message_box->information(QStringLiteral("Your script completed running successfully"),
                                 {.details = details, .title = QStringLiteral("Script completed")});
    } else {
        message_box->warning(QStringLiteral("Your script completed running with some potential errors or warnings.\n\n"
                                            "Please check details for more information."),
                             {.details = details, .title = QStringLiteral("Script completed with errors")});
    }
}

RunScriptThread::RunScriptThread(QObject* parent, WebsClientManagerPtr webs_client_mgr_,
                                 std::optional<QString> script_path_, bool run_as_sudo_, OnFinished on_finished,
                                 std::optional<QString> success_msg, std::optional<QString> error_msg)
    : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)) {
    api_manager = &vantoracore::api_manager_glbl();
    webs_client_mgr = std::move(webs_client_mgr_);
    script_path = std::move(script_path_);
    run_as_sudo = run_as_sudo_;
    script_std_out.reset();
    script_std_err.reset();
}

void RunScriptThread::_run() {
    logger->debug(QStringLiteral("Started running script"));
    if (!webs_client_mgr)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("The connection has no Ruzid Ivedur to run the script on"));
    const vantoracore::ClientResult client = webs_client_mgr->get_live_webs_client();
    op_result = client.op_result;
    if (!op_result.success) return;
    if (!client.webs_client)
        throw CoreError(ErrorKind::Internal, QStringLiteral("The Ruzid Ivedur session has no connection"));

    std::exception_ptr failure;
    try {
        vantoracore::RunScriptRequest request;
        request.script_path = script_path.value_or(QString());
        request.run_as_sudo = run_as_sudo;
        request.wait_for_end = true;
        const vantoracore::ResponsePtr response = api_manager->get_response(request, client.webs_client);
        op_result = response->op_result;
        // A run the worker refused never started: its reason is all the user can be shown.
        const QString refusal = op_result.msgs.isEmpty() ? op_result.msg.value_or(QString()) : op_result.msgs.join(QLatin1Char('\n'));
        op_result.msg = op_result.success ? success_msg : error_msg;
        // Any other type is an answer the request did not ask for: its body says nothing about the script.
        if (response->type == request.type()) {
            script_std_out = response->body.value(QStringLiteral("std_out")).toString();
            script_std_err = response->body.value(QStringLiteral("std_err")).toString();
            if (!op_result.success && !response->body.contains(QStringLiteral("std_err")) && !refusal.isEmpty())
                script_std_err = refusal;
        }
        // Scripts print hosts and secrets: sizes only, the texts appear in the finish box's details alone.
        logger->debug(QStringLiteral("Run Script Response : type %1, status %2, std out %3 characters, std err %4 characters")
                          .arg(response->type, op_result.status, script_std_out ? QString::number(script_std_out->size()) : QStringLiteral("None"),
                               script_std_err ? QString::number(script_std_err->size()) : QStringLiteral("None")));
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    api_manager->kill_worker(client.webs_client->node(), client.webs_client->worker_id());
    if (failure) std::rethrow_exception(failure);
}
