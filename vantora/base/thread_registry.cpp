/*
 * Keeps track of background jobs, deletes dynamic ones after they finish, and stops what still
 * runs at shutdown. Jobs sit in two lists, each behind its own lock, as guarded pointers that turn
 * null when a job is destroyed. A dynamic job is listed, started, and on its finish notice looked
 * up by id, handed to its callback, unlisted and deleted. At exit kill_running_threads comes
 * first, and leave_if_jobs_cut_short then reads the flag it may have set.
 */
#include "base/thread_registry.h"

#include "base/uncaught.h"
#include "base/vn_thread.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using vantoracore::CoreDef;
using vantoracore::TimeoutError;

namespace {

constexpr int kListLockTimeoutMs = 3000;
// The limit holds for each thread, not for the whole list: three stuck jobs can take up to 3
// seconds in one round of waiting.
constexpr unsigned long kWaitMs = 1000;

// Takes the lock within 3 s or throws; releases it on scope exit.
class ListLock {
public:
    explicit ListLock(QMutex& m) : m_mutex(m) {
        // Throwing from the constructor means the destructor never runs, so a mutex that was not
        // obtained is not unlocked.
        if (!m_mutex.tryLock(kListLockTimeoutMs)) throw TimeoutError();
    }
    ~ListLock() { m_mutex.unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    QMutex& m_mutex;
};

void remove_first(ThreadManager::ThreadList& list, VNThread* thread) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An entry whose job is already destroyed holds null and cannot match here;
        // _thread_finished sweeps such entries from the dynamic list.
        if (list.at(i).data() == thread) {
            list.removeAt(i);
            return;
        }
    }
}

}  // namespace

ThreadManager::ThreadManager() {
    logger = &vantoracore::log_manager_glbl().get_logger();
    m_context = new QObject();
    // The manager may be created on first use from a worker thread. Moving the context to the
    // application's thread makes finish notices run there; without an application object it stays
    // on the creating thread.
    if (auto* app = QCoreApplication::instance(); app && m_context->thread() != app->thread())
        m_context->moveToThread(app->thread());
}

ThreadManager::~ThreadManager() { delete m_context; }  // drops the finish connections with it

void ThreadManager::log_if_debug(const char* text) {
    if (CoreDef::DEBUG()) logger->error(QString::fromLatin1(text), true);
}

void ThreadManager::register_thread(VNThread* new_thread) {
    // The lock is taken outside the try block, so a time-out reaches the caller as TimeoutError,
    // while a failure to change the list is only logged. The other three methods that add or
    // remove an entry work the same way.
    ListLock lock(_singleton_active_thread_list_lock);
    try {
        _singleton_active_thread_list.append(QPointer<VNThread>(new_thread));
    } catch (...) {
        log_if_debug("Could not register thread");
    }
}

void ThreadManager::unregister_thread(VNThread* dying_thread) {
    ListLock lock(_singleton_active_thread_list_lock);
    try {
        if (dying_thread) remove_first(_singleton_active_thread_list, dying_thread);
    } catch (...) {
        log_if_debug("Could not de-register thread");
    }
}

void ThreadManager::_register_dynamic_thread(VNThread* new_thread) {
    ListLock lock(_dynamic_active_thread_list_lock);
    try {
        _dynamic_active_thread_list.append(QPointer<VNThread>(new_thread));
    } catch (...) {
        log_if_debug("Could not register dynamic thread");
    }
}

void ThreadManager::_unregister_dynamic_thread(VNThread* dying_thread) {
    ListLock lock(_dynamic_active_thread_list_lock);
    try {
        if (dying_thread) remove_first(_dynamic_active_thread_list, dying_thread);
    } catch (...) {
        log_if_debug("Could not de-register dynamic thread");
    }
}

VNThread* ThreadManager::_find_dynamic_thread(quint64 thread_id) {
    // The lock is not recursive: code that already holds it must not call this or another method
    // that locks the same list, or it waits out the time limit and throws.
    ListLock lock(_dynamic_active_thread_list_lock);
    try {
        for (const QPointer<VNThread>& t : std::as_const(_dynamic_active_thread_list))
            if (t && t->serial_id() == thread_id) return t.data();
    } catch (...) {
        log_if_debug("Could not de-register dynamic thread");
    }
    return nullptr;
}

void ThreadManager::start_dynamic_thread(VNThread* thread, DynamicFinish on_dynamic_finish) {
    if (!thread) return;
    const quint64 thread_id = thread->serial_id();
    // The context object lives on the GUI thread, so the notice is queued there; it carries the
    // identity only, never the job.
    QObject::connect(thread, &QThread::finished, m_context,
                     [this, thread_id] { run_guarded([&] { _thread_finished(thread_id); }); });
    // The callback, the flag and the listing all come before start(), so a job that ends at once
    // is still found by its notice. If listing times out, the exception leaves before the job has
    // started.
    thread->final_on_finish = std::move(on_dynamic_finish);
    thread->dynamic_thread = true;
    _register_dynamic_thread(thread);
    thread->start();
}

void ThreadManager::_thread_finished(std::optional<quint64> thread_id) {
    // Id 0 counts as no id.
    if (!thread_id || *thread_id == 0) {
        logger->debug(QStringLiteral("thread_id cannot be located in tab._thread_finished()"));
        return;
    }
    VNThread* thread = _find_dynamic_thread(*thread_id);  // a time-out leaves the handler
    if (!thread) {
        logger->debug(QStringLiteral("Dynamic thread finished but could not be located"));
        // A job that ended and went with its owner before this notice leaves an empty entry: it goes too.
        try {
            ListLock lock(_dynamic_active_thread_list_lock);
            _dynamic_active_thread_list.removeIf([](const QPointer<VNThread>& t) { return t.isNull(); });
        } catch (...) {
            log_if_debug("Could not de-register dynamic thread");
        }
        return;
    }
    // The callback may delete the job, and the guard then turns null, which prevents a second
    // delete below.
    const QPointer<VNThread> guard(thread);
    try {
        // An interrupted job skips its callback but is still unlisted and deleted. An exception
        // from the callback is logged and does not stop that clean-up.
        if (thread->final_on_finish && !thread->isInterruptionRequested()) thread->final_on_finish(thread);
    } catch (...) {
        logger->error(QStringLiteral("Could not run dynamic thread on finish code"), true);
    }
    if (!guard) return;  // the callback released the job itself
    _unregister_dynamic_thread(thread);  // a time-out leaves the job listed (and alive)
    // Nobody else keeps a dynamic job: it goes once its finish is handled.
    thread->deleteLater();
}

void ThreadManager::interrupt_thread(VNThread* q_thread) {
    try {
        unregister_thread(q_thread);
        if (q_thread && q_thread->isRunning()) {
            // This only asks: the job must check the interruption flag itself, and quit() ends
            // just a running event loop. The method returns without waiting for the job to stop.
            q_thread->requestInterruption();
            q_thread->quit();
        }
    } catch (...) {
        try {
            log_if_debug("Could not interrupt_thread()");
        } catch (...) {
        }
    }
}

ThreadManager::ThreadList ThreadManager::singleton_threads() {
    ListLock lock(_singleton_active_thread_list_lock);
    return _singleton_active_thread_list;
}

ThreadManager::ThreadList ThreadManager::dynamic_threads() {
    ListLock lock(_dynamic_active_thread_list_lock);
    return _dynamic_active_thread_list;
}

void ThreadManager::kill_running_threads() {
    logger->debug(QStringLiteral("Killing active threads"));
    // Jobs ending meanwhile still remove themselves from the live lists, so walk copies.
    ThreadList singles, dynamics;
    // Each list is copied in its own try block, so a time-out on one leaves that copy empty and
    // the other list is still handled.
    try {
        singles = singleton_threads();
    } catch (...) {
        log_if_debug("Could not quit() thread");
    }
    try {
        dynamics = dynamic_threads();
    } catch (...) {
        log_if_debug("Could not quit() thread");
    }
    // All jobs are asked to stop before any is waited for, so they wind down side by side and the
    // waits overlap.
    _quit_threads(singles);
    _quit_threads(dynamics);
    _wait_threads(singles);
    _wait_threads(dynamics);
    const auto running = [](const ThreadList& list) {
        return std::any_of(list.begin(), list.end(), [](const QPointer<VNThread>& t) { return t && t->isRunning(); });
    };
    // This must be tested before terminating, because afterwards the stuck jobs may look as if
    // they had stopped normally.
    if (running(singles) || running(dynamics)) m_cut_short = true;
    _terminate_threads(singles);
    _terminate_threads(dynamics);
    // terminate() may return before the thread has ended, so a second round of waiting follows.
    _wait_threads(singles);
    _wait_threads(dynamics);
}

void ThreadManager::leave_if_jobs_cut_short(int exit_code) {
    // A file read a cancel left to finish runs on with the engine, which would join it on the way out: the quit
    // would wait for the whole read.
    const bool reads_left = !m_cut_short && vantoracore::reads_left_running();
    // With nothing left running the method returns and the normal exit goes on; otherwise it ends
    // the process and never returns. Jobs cut short take precedence over a running read in the
    // message.
    if (!m_cut_short && !reads_left) return;
    const char* why = reads_left ? "A cancelled file read still runs: leaving without the final clean-up"
                                 : "Background jobs did not stop in time: leaving without the final clean-up";
    try {
        if (reads_left)
            logger->info(QString::fromLatin1(why));
        else
            logger->error(QString::fromLatin1(why));
        // _Exit runs no destructors or exit handlers, so the log has to be flushed by hand. If
        // logging fails, the reason goes to stderr instead.
        vantoracore::log_manager_glbl().flush();
    } catch (...) {
        std::fputs(why, stderr);
        std::fputc('\n', stderr);
    }
    // A null argument flushes all open C output streams, which _Exit is not bound to do.
    std::fflush(nullptr);
    std::_Exit(exit_code);
}

void ThreadManager::_quit_threads(const ThreadList& thread_list) {
    for (const QPointer<VNThread>& t : thread_list) {
        if (!t || !t->isRunning()) continue;
        // The try block sits inside the loop so that one failing job does not keep the rest from
        // being asked.
        try {
            t->requestInterruption();
            t->quit();
        } catch (...) {
            log_if_debug("Could not quit() thread");
        }
    }
}

void ThreadManager::_wait_threads(const ThreadList& thread_list) {
    for (const QPointer<VNThread>& t : thread_list) {
        if (!t || !t->isRunning()) continue;
        try {
            t->wait(kWaitMs);
        } catch (...) {
            log_if_debug("Could not wait() thread");
        }
    }
}

void ThreadManager::_terminate_threads(const ThreadList& thread_list) {
    for (const QPointer<VNThread>& t : thread_list) {
        try {
            // A last resort: the thread can stop at any point, without unwinding its stack or
            // releasing locks it holds.
            if (t && t->isRunning()) t->terminate();
        } catch (...) {
            log_if_debug("Could not terminate() thread");
        }
    }
}

ThreadManager& thread_manager_glbl() {
    // Built on the first call, with thread-safe initialisation by the language, so the log manager
    // is needed from that moment on.
    static ThreadManager instance;
    return instance;
}
