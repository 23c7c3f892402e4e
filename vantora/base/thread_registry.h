#pragma once
// Registry of running background jobs: interrupts a closing tab's jobs, runs "dynamic" jobs with a finish
// callback on the GUI thread, and stops every job at shutdown.
#include <QList>
#include <QMutex>
#include <QPointer>
#include <functional>
#include <optional>

namespace vantoracore {
class Logger;
}
class QObject;
class VNThread;

class ThreadManager {
public:
    using ThreadList = QList<QPointer<VNThread>>;  // a job deleted while listed reads as empty
    using DynamicFinish = std::function<void(VNThread*)>;

    ThreadManager();
    ~ThreadManager();
    ThreadManager(const ThreadManager&) = delete;
    ThreadManager& operator=(const ThreadManager&) = delete;

    vantoracore::Logger* logger = nullptr;
    ThreadList _singleton_active_thread_list;
    QMutex _singleton_active_thread_list_lock;
    ThreadList _dynamic_active_thread_list;
    QMutex _dynamic_active_thread_list_lock;

    // Each throws vantoracore::TimeoutError (no message, nothing logged) when its list stays locked for 3 s.
    void register_thread(VNThread* new_thread);
    void unregister_thread(VNThread* dying_thread);

    // On the GUI thread. The registry keeps the job until its finish has been handled and then releases it
    // with deleteLater(); the callback runs on the GUI thread with the job, unless it was interrupted.
    // Throws TimeoutError (the job is then not started).
    void start_dynamic_thread(VNThread* thread, DynamicFinish on_dynamic_finish = {});

    // Never throws.
    void interrupt_thread(VNThread* q_thread);

    // At shutdown: quit, wait up to 1 s, terminate, wait up to 1 s again.
    void kill_running_threads();
    // After kill_running_threads: true when a job was still running after the first wait. It was terminated
    // (wherever it was: holding a lock, inside the data engine) or runs on, so what it used may not be released.
    bool jobs_cut_short() const { return m_cut_short; }
    // The end of the shutdown: when jobs were cut short, or a file read a cancel left still runs, the process
    // leaves here with `exit_code`, the log flushed, without the clean-up of the window, the managers and the engine that such a job may still use
    // (settings and worksheets are written when they change, never at exit). Else it returns.
    void leave_if_jobs_cut_short(int exit_code);

    // Internal steps, public for the registry's tests.
    void _register_dynamic_thread(VNThread* new_thread);
    void _unregister_dynamic_thread(VNThread* dying_thread);
    VNThread* _find_dynamic_thread(quint64 thread_id);
    void _thread_finished(std::optional<quint64> thread_id = {});
    void _quit_threads(const ThreadList& thread_list);
    void _wait_threads(const ThreadList& thread_list);
    void _terminate_threads(const ThreadList& thread_list);

    // Snapshots taken under the list locks (TimeoutError after 3 s).
    ThreadList singleton_threads();
    ThreadList dynamic_threads();

private:
    void log_if_debug(const char* text);  // inside a catch block: logs the error being handled
    QObject* m_context = nullptr;         // lives on the GUI thread: finish notices are delivered there
    bool m_cut_short = false;
};

ThreadManager& thread_manager_glbl();
