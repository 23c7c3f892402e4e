#include "base/vn_thread.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/error_text.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <cxxabi.h>

using vantoracore::OPResult;

namespace {

quint64 next_serial_id() {
    static std::atomic<quint64> counter{0};
    return ++counter;
}

OPResult failure_result(const std::optional<QString>& error_msg) {
    // The message stays exactly error_msg; what went wrong goes to the details, in the error's own words: the
    // trace (type names, frames) is the log's, never a box's.
    OPResult r = OPResult::from_exception(error_msg.value_or(QString()), std::current_exception(),
                                          {.exc_msg_in_details_only = true});
    r.details = error_text_for_box(std::current_exception());
    if (!error_msg) r.msg.reset();
    return r;
}

}  // namespace

VNThread::VNThread(QObject* parent, OnFinished on_finished_cb, std::optional<QString> success_msg_,
                   std::optional<QString> error_msg_)
    : QThread(parent), m_serial_id(next_serial_id()) {
    logger = &vantoracore::log_manager_glbl().get_logger();
    app_status = &app_status_glbl();
    on_finished = std::move(on_finished_cb);
    // The job is the context and lives on the creating (GUI) thread: the handling is queued there.
    if (on_finished) connect(this, &QThread::finished, this, &VNThread::_on_finished);
    if (parent) {
        // Direct: the owner's destructor emits destroyed before it deletes its children.
        connect(parent, &QObject::destroyed, this, [this] { _on_owner_destroyed(); }, Qt::DirectConnection);
        // A detached job releases itself once it has ended; dynamic jobs are released by the registry.
        connect(this, &QThread::finished, this, [this] {
            if (_owner_gone && !dynamic_thread) deleteLater();
        });
    }
    success_msg = std::move(success_msg_);
    error_msg = std::move(error_msg_);
    QThread::setTerminationEnabled(true);
    op_result = OPResult::unknown();
    start_time = QDateTime::currentDateTime();
    core_conf = &vantoracore::core_conf_glbl();
    app_options = &app_options_glbl();
    thread_manager = &thread_manager_glbl();
    _interruption_requested = false;
    dynamic_thread = false;
}

VNThread::~VNThread() = default;

bool VNThread::isInterruptionRequested() const { return _interruption_requested.load(); }

void VNThread::requestInterruption() {
    _interruption_requested = true;
    QThread::requestInterruption();
}

void VNThread::terminate() {
    _interruption_requested = true;
    QThread::terminate();
}

void VNThread::purge_payload() {}

void VNThread::_run() {
    throw vantoracore::CoreError(vantoracore::ErrorKind::Internal, QStringLiteral("Implement thread run() code here"));
}

double VNThread::second_passed() const { return start_time.msecsTo(QDateTime::currentDateTime()) / 1000.0; }

void VNThread::run() {
    // Nothing may leave run(): an exception escaping QThread::run ends the process. The one exception that
    // must pass is the unwinding of a terminated thread, which may not be swallowed.
    bool failed = false;
    try {
        if (!dynamic_thread) thread_manager->register_thread(this);
        start_time = QDateTime::currentDateTime();
        _run();
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failed = true;
        try {
            op_result = failure_result(error_msg);
            logger->error(error_msg.value_or(QString()), true);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            run_guarded([this] { logger->error(QStringLiteral("Could not record the failure of a background job"), true); });
        }
    }
    if (!failed) {
        try {
            if (op_result.status == QLatin1String("unknown")) op_result = OPResult::ok(success_msg);
        } catch (const abi::__forced_unwind&) {
            throw;
        } catch (...) {
            run_guarded([this] { logger->error(QStringLiteral("Could not record the result of a background job"), true); });
        }
    }
    try {
        if (!dynamic_thread) thread_manager->unregister_thread(this);
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        run_guarded([this] { logger->error(QStringLiteral("Could not de-register thread"), true); });
    }
}

void VNThread::_on_owner_destroyed() {
    run_guarded([this] {
        // Not started, or already ended: it goes with its owner like any child.
        if (!isRunning()) return;
        _owner_gone = true;
        setParent(nullptr);
        requestInterruption();
        quit();
    });
}

void VNThread::_on_finished() {
    run_guarded([this] {
        if (!on_finished) return;
        if (!isInterruptionRequested() && !_owner_gone)
            on_finished();
        else
            purge_payload();
    });
}
