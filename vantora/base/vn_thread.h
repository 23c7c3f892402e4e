#pragma once
// Base of every background job: runs _run() on its own thread, turns every outcome into op_result,
// and calls the owner's callback on the GUI thread unless the job was interrupted.
//
// The owner is the job's Qt parent. Destroying a running QThread ends the process, so a job whose owner
// goes while it runs leaves the owner instead of dying with it.
#include "vantoracore/op_result.h"

#include <QDateTime>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <optional>

namespace vantoracore {
class Logger;
class CoreConf;
}  // namespace vantoracore
class AppConf;
class AppState;
class ThreadManager;

class VNThread : public QThread {
    Q_OBJECT
public:
    using OnFinished = std::function<void()>;
    using FinalOnFinish = std::function<void(VNThread*)>;

    // The finish handling is connected only when on_finished is given.
    explicit VNThread(QObject* parent, OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                      std::optional<QString> error_msg = {});
    ~VNThread() override;

    vantoracore::Logger* logger = nullptr;
    AppState* app_status = nullptr;
    OnFinished on_finished;
    std::optional<QString> success_msg;
    std::optional<QString> error_msg;
    vantoracore::OPResult op_result;  // written on the job thread, read after finished
    QDateTime start_time;
    vantoracore::CoreConf* core_conf = nullptr;  // for subclasses
    AppConf* app_options = nullptr;              // for subclasses
    ThreadManager* thread_manager = nullptr;
    std::atomic<bool> _interruption_requested{false};
    std::atomic<bool> dynamic_thread{false};
    FinalOnFinish final_on_finish;  // set and read by the registry only

    // QThread's versions are not virtual: callers hold VNThread* so these run.
    bool isInterruptionRequested() const;
    void requestInterruption();
    void terminate();

    // Called instead of on_finished for an interrupted job.
    virtual void purge_payload();

    double second_passed() const;

    // Identity for the registry: a serial number, unique for the life of the process, never zero.
    quint64 serial_id() const { return m_serial_id; }

    // True once the owner (the Qt parent) was destroyed while the job ran: the job was then detached,
    // asked to stop, and deletes itself after it has ended; the owner's callback no longer runs.
    bool owner_gone() const { return _owner_gone.load(); }

protected:
    void run() override;
    // The job's work. May store op_result itself, throw to fail, and poll isInterruptionRequested().
    virtual void _run();
    void _on_finished();

private:
    void _on_owner_destroyed();

    const quint64 m_serial_id;
    std::atomic<bool> _owner_gone{false};
};
