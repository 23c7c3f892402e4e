/*
 * Checks how a thread registry and its jobs behave through registration, interruption, finish
 * handling and shutdown, with real threads and deliberately held locks. Small job classes take
 * their work as a lambda, and semaphores tell the test when a job has reached a known point, so
 * few checks depend on timing alone. Finish handling is queued to the main thread, so a test first
 * waits for the job and then lets the event loop run before it looks at callbacks, purges or list
 * sizes. The debug flag and the log mark are shared state, reset before each test. The shutdown
 * case cannot run inside the suite because the process may leave, so the executable starts itself
 * again as a child chosen by an environment variable.
 */
#include "test_common.h"

#include "base/thread_registry.h"
#include "base/vn_thread.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>

#include <mutex>

using vantoracore::CoreDef;
using vantoracore::OPResult;

namespace {

// A job whose work is given as a function.
class FnJob : public VNThread {
public:
    // The callback, the two texts and the body are moved in. Whether a callback is given matters
    // beyond the call itself: a job without one gets no finish handling, so its purge does not run
    // either.
    explicit FnJob(std::function<void(FnJob*)> body, OnFinished on_finished = {},
                   std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {})
        : VNThread(nullptr, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
          m_body(std::move(body)) {}
    // Counts the purges, so a test can tell "not purged" from "purged once" and would notice a
    // second purge. It is changed by the finish handling and read on the main thread.
    int purged = 0;
    void purge_payload() override { ++purged; }
    using VNThread::isInterruptionRequested;

protected:
    void _run() override {
        // An empty function is allowed: FnJob({}) returns at once and counts as a job that stored
        // no result. Calling an empty std::function would throw std::bad_function_call and turn
        // that job into a failed one.
        if (m_body) m_body(this);
    }

private:
    std::function<void(FnJob*)> m_body;
};

// A job that does not override _run.
class BareJob : public VNThread {
public:
    BareJob(OnFinished cb, std::optional<QString> error_msg) : VNThread(nullptr, std::move(cb), {}, std::move(error_msg)) {}
};

// Holds a mutex on another thread for `ms`, from the moment lock() returns.
class LockHolder {
public:
    // Returns only once the new thread owns the mutex, so the caller's next attempt to lock is
    // certain to meet a held lock. The mutex is taken by reference and must outlive the holder.
    LockHolder(QMutex& m, int ms) {
        m_thread.reset(QThread::create([this, &m, ms] {
            m.lock();
            m_locked.release();
            QThread::msleep(ms);
            m.unlock();
        }));
        m_thread->start();
        // Without this wait the caller could reach the mutex before the thread does, and the
        // time-out under test would not happen.
        m_locked.acquire();
    }
    // Blocks until the thread has unlocked, so after the holder's scope the mutex is free again
    // and the lambda no longer uses m_locked.
    ~LockHolder() { m_thread->wait(); }

private:
    QSemaphore m_locked;
    std::unique_ptr<QThread> m_thread;
};

// The application's end of shutdown in a process of its own: a registered job still at work while the jobs are
// stopped, then, unless the registry leaves first, the managers go as the normal exit releases them. The job
// reads one as it works and aborts when it finds it released, as a job meets freed memory. Exit code 3: the
// shutdown went on past the registry.
struct SharedManager {
    // Guards the flag below, which the main thread writes while the job reads it.
    std::mutex mutex;
    bool released = false;
};

// Runs the job, stops it through the registry and then plays the release of the managers. If a job
// is still looping when the flag is set, its next pass aborts the process, which the parent sees
// as a crash. If the job was terminated nothing reads the flag any more, and the wrong path shows
// as exit code 3 instead.
int shutdown_child(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vantoracore::log_manager_glbl().configure(qEnvironmentVariable("VNT_REGISTRY_CHILD_LOG"), true);
    const int busy_ms = qEnvironmentVariableIntValue("VNT_REGISTRY_CHILD_BUSY_MS");
    const bool sleeps = qEnvironmentVariableIntValue("VNT_REGISTRY_CHILD_SLEEPS") != 0;
    ThreadManager tm;
    // The object itself stays allocated and only its flag changes, so a job that outlives the
    // "release" reads valid memory and stops at a defined point.
    auto* manager = new SharedManager;
    QSemaphore started;
    // It never looks at its interruption. Busy, it is as a job inside a long computation of the data engine: no
    // point where terminate() takes effect. Sleeping, terminate() ends it at its next sleep.
    auto* job = new FnJob([&](FnJob*) {
        started.release();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < busy_ms) {
            {
                // The inner block frees the mutex before the sleep. A job terminated while
                // sleeping therefore does not leave it locked, and the main thread can still take
                // it further down.
                const std::lock_guard<std::mutex> hold(manager->mutex);
                if (manager->released) std::abort();
            }
            if (sleeps) QThread::msleep(5);
        }
    });
    job->thread_manager = &tm;
    job->start();
    // Stopping starts only when the body is running, so the registry has a job at work and not one
    // still starting up.
    started.acquire();
    tm.kill_running_threads();
    // Must come after the kill, which finds out whether a job was cut short, and before the flag
    // is set. It returns only when the jobs ended in time; otherwise the process ends here with
    // code 0.
    tm.leave_if_jobs_cut_short(0);
    {
        const std::lock_guard<std::mutex> hold(manager->mutex);
        manager->released = true;
    }
    job->wait();
    return 3;
}

// Counts entries and not just presence, because a job can be listed more than once. Each match
// adds 1, so a job registered twice gives 2.
qsizetype count_of(const ThreadManager::ThreadList& list, VNThread* t) {
    qsizetype n = 0;
    for (const auto& p : list) n += p.data() == t;
    return n;
}

}  // namespace

class TestThreadRegistry : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Captures the log of the whole run; the mark decides which part a test sees.
    vnt_test::LogCapture m_log;

    // Everything logged since the last mark.
    QString log_since_mark() { return m_log.since_mark(); }
    void mark_log() { m_log.mark(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_log.start(m_dir.filePath(QStringLiteral("vantora.log")), false);
    }
    // Qt Test calls this before each test function and each data row. Tests that switch debug on
    // do not switch it off again, so the reset here keeps them independent of their order.
    void init() {
        CoreDef::set_debug(false);
        mark_log();
    }

    // The list keeps duplicates: two registrations make two entries, and one removal takes away
    // one of them. Removing an unlisted job or null changes nothing and logs nothing, even with
    // debug on.
    void register_twice_then_unregister_once() {
        CoreDef::set_debug(true);
        ThreadManager tm;
        FnJob job({});
        tm.register_thread(&job);
        tm.register_thread(&job);
        QCOMPARE(count_of(tm.singleton_threads(), &job), 2);
        tm.unregister_thread(&job);
        QCOMPARE(count_of(tm.singleton_threads(), &job), 1);

        FnJob other({});
        tm.unregister_thread(&other);
        tm.unregister_thread(nullptr);
        QCOMPARE(tm.singleton_threads().size(), 1);
        QCOMPARE(log_since_mark(), QString());
    }

    void lock_timeout_raises_without_log_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug off") << false;
        QTest::newRow("debug on") << true;
    }
    // The lock attempt has to give up while the holder still has the mutex: it is held for 3600
    // ms, and the error must come no earlier than 2900 ms. The error carries an empty message and
    // leaves no log line in either debug mode, so reporting is left to the caller.
    void lock_timeout_raises_without_log() {
        QFETCH(bool, debug);
        CoreDef::set_debug(debug);
        ThreadManager tm;
        FnJob job({});
        tm.register_thread(&job);
        {
            LockHolder holder(tm._singleton_active_thread_list_lock, 3600);
            QElapsedTimer timer;
            timer.start();
            bool thrown = false;
            try {
                tm.register_thread(&job);
            } catch (const vantoracore::TimeoutError& e) {
                thrown = true;
                QCOMPARE(e.message(), QString());
            }
            QVERIFY(thrown);
            QVERIFY(timer.elapsed() >= 2900);
        }
        // The holder has gone and the lock is free, so the list can be read. The count is still 1,
        // so the failed call added no second entry.
        QCOMPARE(count_of(tm.singleton_threads(), &job), 1);
        QCOMPARE(log_since_mark(), QString());
    }

    // Interrupting takes the entry off the list even if the job was not started, but the stop
    // request goes only to a running job, so the flag stays clear.
    void interrupt_listed_job_that_is_not_running() {
        ThreadManager tm;
        FnJob job({});
        tm.register_thread(&job);
        tm.interrupt_thread(&job);
        QCOMPARE(tm.singleton_threads().size(), 0);
        QVERIFY(!job.isInterruptionRequested());
        tm.interrupt_thread(nullptr);  // nothing to do, nothing thrown
        QCOMPARE(log_since_mark(), QString());
    }

    void interrupt_running_job() {
        ThreadManager tm;
        QSemaphore started;
        auto* job = new FnJob(
            [&started](FnJob* self) {
                started.release();
                while (!self->isInterruptionRequested()) QThread::msleep(5);
            },
            [] { QFAIL("an interrupted job must not call its callback"); });
        job->thread_manager = &tm;
        job->start();
        // The body is reached after the job has registered itself, so the entry can be counted
        // from here on.
        started.acquire();
        QCOMPARE(count_of(tm.singleton_threads(), job), 1);

        tm.interrupt_thread(job);
        // The entry is gone at once, without waiting for the job to end.
        QCOMPARE(tm.singleton_threads().size(), 0);
        QVERIFY(job->isInterruptionRequested());
        QVERIFY(job->wait(5000));
        // wait() does not run the event loop, so the finish handling is still queued at this
        // point. The retrying check processes events until it has run; the job may be deleted only
        // after that.
        QTRY_COMPARE(job->purged, 1);  // finish handling chose the purge
        delete job;
    }

    void interrupt_logs_only_in_debug_data() {
        QTest::addColumn<bool>("debug");
        QTest::newRow("debug off") << false;
        QTest::newRow("debug on") << true;
    }
    // Here the same lock time-out does not reach the caller. It is logged with its type when debug
    // is on and passes without a trace when debug is off.
    void interrupt_logs_only_in_debug() {
        QFETCH(bool, debug);
        CoreDef::set_debug(debug);
        ThreadManager tm;
        FnJob job({});
        tm.register_thread(&job);
        {
            LockHolder holder(tm._singleton_active_thread_list_lock, 3400);
            tm.interrupt_thread(&job);  // the time-out is swallowed
        }
        // The lock was not obtained, so the entry could not be removed.
        QCOMPARE(count_of(tm.singleton_threads(), &job), 1);
        const QString log = log_since_mark();
        QCOMPARE(log.contains(QStringLiteral("Could not interrupt_thread()")), debug);
        if (debug) QVERIFY(log.contains(QStringLiteral("TimeoutError")));
        else QCOMPARE(log, QString());
    }

    void dynamic_job_finishes_on_gui_thread() {
        ThreadManager tm;
        // Starts as true, so the later check passes only if the body ran and found no entry for
        // itself.
        bool in_singleton_list = true;
        VNThread* received = nullptr;
        QThread* callback_thread = nullptr;
        std::optional<QString> msg;
        auto* job = new FnJob([&](FnJob* self) { in_singleton_list = count_of(tm.singleton_threads(), self) > 0; },
                              {}, QStringLiteral("Done"));
        job->thread_manager = &tm;
        QPointer<VNThread> guard(job);
        // The callback runs on the main thread, inside the event loop that the retrying check
        // drives, so the captured locals need no lock.
        tm.start_dynamic_thread(job, [&](VNThread* t) {
            received = t;
            callback_thread = QThread::currentThread();
            msg = t->op_result.msg;
        });
        QVERIFY(job->dynamic_thread);
        QTRY_VERIFY(received != nullptr);
        QCOMPARE(received, static_cast<VNThread*>(job));
        QCOMPARE(callback_thread, qApp->thread());
        QCOMPARE(msg, std::optional<QString>(QStringLiteral("Done")));
        // The job had its thread_manager set, yet it stayed out of the singleton list: a dynamic
        // job is kept in the other list alone.
        QVERIFY(!in_singleton_list);
        QCOMPARE(tm.singleton_threads().size(), 0);
        QCOMPARE(tm.dynamic_threads().size(), 0);
        QTRY_VERIFY(guard.isNull());  // released once its finish was handled
    }

    // The entry is removed and the job deleted even when nobody asked for a callback.
    void dynamic_job_without_callback() {
        ThreadManager tm;
        auto* job = new FnJob({});
        QPointer<VNThread> guard(job);
        tm.start_dynamic_thread(job);
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(tm.dynamic_threads().size(), 0);
    }

    void interrupted_dynamic_job_skips_callback() {
        ThreadManager tm;
        QSemaphore started;
        bool called = false;
        auto* job = new FnJob([&](FnJob* self) {
            started.release();
            while (!self->isInterruptionRequested()) QThread::msleep(5);
        });
        QPointer<VNThread> guard(job);
        tm.start_dynamic_thread(job, [&](VNThread*) { called = true; });
        started.acquire();
        QCOMPARE(tm.dynamic_threads().size(), 1);
        // Asks the job directly and not through the registry, so the entry stays listed until the
        // finish notice is handled. That handling then skips the callback but still removes the
        // entry and deletes the job.
        job->requestInterruption();
        QTRY_VERIFY(guard.isNull());
        QVERIFY(!called);
        QCOMPARE(tm.dynamic_threads().size(), 0);
    }

    // An exception from the callback must neither escape into the event loop nor stop the clean-up
    // that follows, or the job would stay listed and allocated.
    void throwing_callback_is_logged_and_job_removed() {
        ThreadManager tm;
        auto* job = new FnJob({});
        QPointer<VNThread> guard(job);
        tm.start_dynamic_thread(job, [](VNThread*) { throw std::runtime_error("callback exploded"); });
        QTRY_VERIFY(guard.isNull());
        QCOMPARE(tm.dynamic_threads().size(), 0);
        const QString log = log_since_mark();
        QVERIFY2(log.contains(QStringLiteral("Could not run dynamic thread on finish code")), qPrintable(log));
        QVERIFY(log.contains(QStringLiteral("callback exploded")));
    }

    // A job that ended and was deleted with its owner before its finish notice came: no entry stays behind.
    void dynamic_job_gone_with_its_owner_leaves_no_entry() {
        ThreadManager tm;
        auto owner = std::make_unique<QObject>();
        bool called = false;
        auto* job = new FnJob({});
        // The parent makes the owner's destruction delete the job, ahead of the registry's own
        // release.
        job->setParent(owner.get());
        QPointer<VNThread> guard(job);
        FnJob other([](FnJob*) {});
        // Listed by hand and not started, this job shows that clearing dead entries leaves live
        // ones alone. It has no finish notice, so it is also removed by hand at the end.
        tm._register_dynamic_thread(&other);
        tm.start_dynamic_thread(job, [&](VNThread*) { called = true; });
        QVERIFY(job->wait(10000));  // ended; its notice is still queued
        owner.reset();
        QVERIFY(guard.isNull());
        // The deleted job's entry is still there, now without a job: one dead and one live entry
        // make 2. Handling the queued notice brings it down to 1.
        QCOMPARE(tm.dynamic_threads().size(), 2);
        QTRY_COMPARE(tm.dynamic_threads().size(), 1);
        QCOMPARE(tm.dynamic_threads().front().data(), static_cast<VNThread*>(&other));  // a live entry stays
        QVERIFY(!called);
        tm._unregister_dynamic_thread(&other);
    }

    void finish_notice_without_known_id() {
        CoreDef::set_debug(true);
        ThreadManager tm;
        FnJob listed({});
        tm._register_dynamic_thread(&listed);
        // With a single job listed, its own id plus 1000 matches no entry.
        tm._thread_finished(listed.serial_id() + 1000);
        tm._thread_finished();
        tm._thread_finished(0);
        QCOMPARE(tm.dynamic_threads().size(), 1);
        const QString log = log_since_mark();
        QCOMPARE(log.count(QStringLiteral("Dynamic thread finished but could not be located")), 1);
        // Three calls give three lines: one of the first kind and two of this one. The listed job
        // is untouched by them.
        QCOMPARE(log.count(QStringLiteral("thread_id cannot be located in tab._thread_finished()")), 2);
        QVERIFY(log.contains(QStringLiteral(" debug ")));
        tm._unregister_dynamic_thread(&listed);
    }

    // Ids grow in the order of construction. Zero must not be given out, because a finish notice
    // with id 0 counts as naming no job.
    void serial_ids_are_unique_and_nonzero() {
        FnJob a({}), b({});
        QVERIFY(a.serial_id() != 0);
        QVERIFY(b.serial_id() > a.serial_id());
    }

    void kill_with_empty_lists_logs_one_line() {
        CoreDef::set_debug(true);
        ThreadManager tm;
        tm.kill_running_threads();
        // The final newline would add an empty part to the split; skipping it makes one logged
        // line count as 1.
        const QStringList lines = log_since_mark().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(QStringLiteral("Killing active threads")));
    }

    void kill_running_threads_data() {
        QTest::addColumn<bool>("ignores_quit");
        QTest::newRow("job stops when asked") << false;
        QTest::newRow("job ignores quit") << true;
    }
    // Stops one plain and one dynamic job together. The plain job either leaves its loop when
    // asked or loops until terminate() ends it at a sleep; the dynamic job cooperates in both
    // rows.
    void kill_running_threads() {
        QFETCH(bool, ignores_quit);
        ThreadManager tm;
        QSemaphore started;
        auto* plain = new FnJob([&](FnJob* self) {
            started.release();
            while (ignores_quit || !self->isInterruptionRequested()) QThread::msleep(5);
        });
        plain->thread_manager = &tm;
        plain->start();
        started.acquire();
        auto* dynamic = new FnJob([&](FnJob* self) {
            started.release();
            while (!self->isInterruptionRequested()) QThread::msleep(5);
        });
        QPointer<VNThread> dynamic_guard(dynamic);
        tm.start_dynamic_thread(dynamic, [](VNThread*) { QFAIL("interrupted"); });
        // The second acquire stands for the dynamic job, so both bodies are running before the
        // clock starts.
        started.acquire();

        QElapsedTimer timer;
        timer.start();
        tm.kill_running_threads();
        const qint64 elapsed = timer.elapsed();

        QVERIFY(plain->isFinished());
        // The request can still be read after the thread has ended.
        QVERIFY(plain->isInterruptionRequested());
        QVERIFY(dynamic->isInterruptionRequested());
        QVERIFY(dynamic->wait(1000));
        if (ignores_quit) {
            QVERIFY2(elapsed >= 950, qPrintable(QString::number(elapsed)));  // one full wait, then terminate
            // The range allows one wait of about a second plus the termination. A cooperating job
            // has to finish before even the first wait is over, hence the 900 ms limit in the
            // other branch.
            QVERIFY2(elapsed < 2900, qPrintable(QString::number(elapsed)));
        } else {
            QVERIFY2(elapsed < 900, qPrintable(QString::number(elapsed)));
            // Checked only for a job that ended by itself: a terminated thread does not get to the
            // code after its loop.
            QCOMPARE(tm.singleton_threads().size(), 0);
        }
        QTRY_VERIFY(dynamic_guard.isNull());
        QCOMPARE(tm.jobs_cut_short(), ignores_quit);
        // Unlike the dynamic job, the plain one is not deleted by the registry and belongs to the
        // test.
        delete plain;
    }

    // The whole shutdown in a child process: a job that ends within the first wait lets the normal exit go on;
    // one that had to be terminated, or that terminate() cannot stop, makes the process leave before anything
    // it may use is released.
    void shutdown_leaves_before_jobs_lose_their_managers_data() {
        QTest::addColumn<int>("busy_ms");
        QTest::addColumn<bool>("sleeps");
        QTest::addColumn<bool>("cut_short");
        // 100 ms of work fits in the first wait. The 8000 ms of the other rows go well past it, so
        // those jobs are still at work when the waiting ends.
        QTest::newRow("job ends within the first wait") << 100 << false << false;
        QTest::newRow("job ignores quit, terminated at a sleep") << 8000 << true << true;
        QTest::newRow("job ignores quit and terminate") << 8000 << false << true;
    }
    void shutdown_leaves_before_jobs_lose_their_managers() {
        QFETCH(int, busy_ms);
        QFETCH(bool, sleeps);
        QFETCH(bool, cut_short);
        // Each row gets its own file, so one child's lines cannot satisfy another row's checks.
        // The first row gives "child-job_ends_within_the_first_wait.log".
        const QString log = m_dir.filePath(QStringLiteral("child-%1.log").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VNT_REGISTRY_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("VNT_REGISTRY_CHILD_LOG"), log);
        env.insert(QStringLiteral("VNT_REGISTRY_CHILD_BUSY_MS"), QString::number(busy_ms));
        env.insert(QStringLiteral("VNT_REGISTRY_CHILD_SLEEPS"), sleeps ? QStringLiteral("1") : QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {});
        VNT_VERIFY_WAIT(vnt_test::wait_finished(child, vnt_test::ms(120000)));
        // An abort in the child, the sign that a job met a released manager, would be reported as
        // a crash and fail here before the exit code is looked at.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        // 0 means the registry left the process early, 3 that the shutdown ran on to its end.
        QCOMPARE(child.exitCode(), cut_short ? 0 : 3);
        QFile f(log);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.contains(QStringLiteral("Killing active threads")));
        QCOMPARE(text.contains(QStringLiteral("Background jobs did not stop in time: leaving without the final clean-up")), cut_short);
    }

    // ---- the job's own run guard

    void run_outcomes() {
        ThreadManager tm;
        struct Case {
            const char* name;
            std::function<void(FnJob*)> body;
            bool success;
            std::optional<QString> msg;
            bool logged;
        };
        // A body that stores nothing succeeds with the success text. A failure it stores itself
        // keeps its own message, "own", and is not replaced by the error text. An exception gives
        // the error text as message and is the one case that is logged.
        const Case cases[] = {
            {"no result stored", [](FnJob*) {}, true, QStringLiteral("ok text"), false},
            {"own failure kept", [](FnJob* j) { j->op_result = OPResult::fail(QStringLiteral("own")); }, false,
             QStringLiteral("own"), false},
            {"throws", [](FnJob*) { throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("bad input")); },
             false, QStringLiteral("err text"), true},
        };
        for (const Case& c : cases) {
            // The mark set before the test covers the whole function, so each case needs its own,
            // or a later case would see the log of an earlier one.
            mark_log();
            int callbacks = 0;
            FnJob job(c.body, [&] { ++callbacks; }, QStringLiteral("ok text"), QStringLiteral("err text"));
            job.thread_manager = &tm;
            job.start();
            QVERIFY(job.wait(vnt_test::ms(5000)));
            // The callback runs once for failures too; success is read from op_result and not from
            // whether the callback came.
            QTRY_COMPARE(callbacks, 1);
            QVERIFY2(job.op_result.success == c.success, c.name);
            QCOMPARE(job.op_result.msg, c.msg);
            QCOMPARE(tm.singleton_threads().size(), 0);
            const QString log = log_since_mark();
            QCOMPARE(log.contains(QStringLiteral("err text")), c.logged);
            if (c.logged) {
                QCOMPARE(log.count(QStringLiteral(" error ")), 1);
                QVERIFY(log.contains(QStringLiteral("ValueError: bad input")));
                // The box's details are the error's words; the type and trace are the log's.
                QCOMPARE(job.op_result.details.value_or(QString()), QStringLiteral("bad input"));
            }
        }
    }

    void run_without_override_fails() {
        int callbacks = 0;
        // With no error text given, the failure has no message at all; the reason is found in the
        // log.
        BareJob job([&] { ++callbacks; }, std::nullopt);
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTRY_COMPARE(callbacks, 1);
        QVERIFY(job.op_result.error);
        QVERIFY(!job.op_result.msg.has_value());
        QVERIFY(log_since_mark().contains(QStringLiteral("Implement thread run() code here")));
    }

    void registration_timeout_skips_work() {
        ThreadManager tm;
        bool ran = false;
        int callbacks = 0;
        FnJob job([&](FnJob*) { ran = true; }, [&] { ++callbacks; }, {}, QStringLiteral("Job failed"));
        job.thread_manager = &tm;
        // Kept to show below that a job which could not register does not renew its start time.
        const QDateTime built = job.start_time;
        {
            LockHolder holder(tm._singleton_active_thread_list_lock, 3400);
            job.start();
            // The job is awaited while the holder is in scope. Its registration gives up before
            // the 3400 ms are over, so the body is skipped, but the finish handling still reports
            // the failure.
            QVERIFY(job.wait(vnt_test::ms(10000)));
        }
        QTRY_COMPARE(callbacks, 1);
        QVERIFY(!ran);
        QCOMPARE(job.start_time, built);
        QVERIFY(job.op_result.error);
        QCOMPARE(job.op_result.msg, std::optional<QString>(QStringLiteral("Job failed")));
        QVERIFY(job.op_result.details->contains(QStringLiteral("TimeoutError")));
    }

    void unregister_timeout_does_not_leave_run() {
        ThreadManager tm;
        QSemaphore in_run, locked;
        QMutex& lock = tm._singleton_active_thread_list_lock;
        std::unique_ptr<QThread> holder(QThread::create([&] {
            // The order is fixed by two semaphores: the body runs, so registration is done; then
            // this thread takes the lock; only then may the body return. The job thus registers
            // freely and meets the held lock when it tries to leave the list.
            in_run.acquire();
            lock.lock();
            locked.release();
            QThread::msleep(3400);
            lock.unlock();
        }));
        holder->start();
        int callbacks = 0;
        FnJob job(
            [&](FnJob*) {
                in_run.release();
                locked.acquire();
            },
            [&] { ++callbacks; }, QStringLiteral("fine"));
        job.thread_manager = &tm;
        job.start();
        QVERIFY(job.wait(vnt_test::ms(10000)));
        QTRY_COMPARE(callbacks, 1);  // the process survived and the finish handling ran
        // The failed removal is logged but does not turn the finished work into a failure.
        QVERIFY(job.op_result.success);
        QVERIFY(holder->wait(5000));
        QCOMPARE(count_of(tm.singleton_threads(), &job), 1);  // it could not leave the list
        QVERIFY(log_since_mark().contains(QStringLiteral("Could not de-register thread")));
        // The entry left behind is taken out by hand before the job goes out of scope.
        tm.unregister_thread(&job);
    }

    void finish_handling_choices() {
        // No callback: nothing runs, not even the purge.
        {
            FnJob job({});
            job.requestInterruption();
            job.start();
            QVERIFY(job.wait(vnt_test::ms(5000)));
            // Runs the event loop for a moment, so that a wrongly queued handling would get its
            // chance to show up.
            QTest::qWait(20);
            QCOMPARE(job.purged, 0);
        }
        // Callback removed before the end: the handling runs and does nothing.
        {
            int callbacks = 0;
            QSemaphore go;
            FnJob job([&](FnJob*) { go.acquire(); }, [&] { ++callbacks; });
            job.start();
            // The body is blocked on the semaphore, so the callback is removed after the start but
            // certainly before the end.
            job.on_finished = nullptr;
            go.release();
            QVERIFY(job.wait(vnt_test::ms(5000)));
            QTest::qWait(20);
            QCOMPARE(callbacks, 0);
            QCOMPARE(job.purged, 0);
        }
        // Interrupted after _run returned but before the handling: purge instead of the callback.
        {
            int callbacks = 0;
            FnJob job({}, [&] { ++callbacks; });
            job.start();
            QVERIFY(job.wait(vnt_test::ms(5000)));
            // The thread has ended, but its handling waits in the event queue, which has not run
            // since. The request made now is therefore seen when the handling chooses between
            // purge and callback.
            job.requestInterruption();
            QTRY_COMPARE(job.purged, 1);
            QCOMPARE(callbacks, 0);
        }
        // A throwing callback stays inside the slot guard.
        {
            FnJob job({}, [] { throw std::runtime_error("owner callback failed"); });
            job.start();
            QVERIFY(job.wait(vnt_test::ms(5000)));
            QTRY_VERIFY(log_since_mark().contains(QStringLiteral("owner callback failed")));
            QVERIFY(log_since_mark().contains(QStringLiteral("Error occurred.")));
        }
    }
};

// The suite's main, or the shutdown child above when the suite starts itself as one.
int main(int argc, char** argv) {
    // Decided before any application object exists, because the child creates its own
    // QCoreApplication and a process may have only one.
    if (qEnvironmentVariableIsSet("VNT_REGISTRY_CHILD")) return shutdown_child(argc, argv);
    vnt_test::prepare_env();
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestThreadRegistry tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "test_thread_registry.moc"
