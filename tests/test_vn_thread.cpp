/*
 * Runs VNThread jobs through start, finish, interruption, termination and the loss of their owner,
 * then checks the image version job and the tag rule behind it. Jobs take their work as a function
 * and count their purges, so a test can tell a delivered report from a dropped one. The finished
 * callback arrives through the event loop, so tests wait for the thread first and then poll with
 * the QTRY macros. Jobs that are started get the ThreadManager that init() makes anew for each
 * test. Image version tests either script the container helper through a scoped factory or put a
 * shell script in the engine's place on PATH.
 */
#include "test_common.h"

#include "base/app_options.h"
#include "base/image_version.h"
#include "base/shared.h"
#include "base/thread_registry.h"
#include "base/vn_thread.h"

#include "vantoracore/conf.h"
#include "vantoracore/container.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QFile>
#include <QPointer>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QWidget>
#include <atomic>
#include <memory>

using vantoracore::ContainerHelper;
using vantoracore::CoreDef;
using vantoracore::OPResult;

namespace {

// A job whose work is given as a function; counts its purges in a counter that outlives it.
class FnJob : public VNThread {
public:
    // The default counter is built anew at each call, so jobs do not share one by accident. A test
    // passes its own when it must read the count after the job has deleted itself.
    FnJob(QObject* parent, std::function<void(FnJob*)> body, OnFinished on_finished = {},
          std::optional<QString> success_msg = {}, std::optional<QString> error_msg = {},
          std::shared_ptr<std::atomic<int>> purges = std::make_shared<std::atomic<int>>(0))
        : VNThread(parent, std::move(on_finished), std::move(success_msg), std::move(error_msg)),
          purged(std::move(purges)), m_body(std::move(body)) {}
    std::shared_ptr<std::atomic<int>> purged;
    // The tests expect this in place of the finished callback when a run was interrupted,
    // terminated or lost its owner.
    void purge_payload() override { ++*purged; }

protected:
    void _run() override {
        // An empty function is allowed: a job built with {} ends at once with its default result.
        if (m_body) m_body(this);
    }

private:
    std::function<void(FnJob*)> m_body;
};

// Loops until asked to stop, the way long jobs do.
void run_until_interrupted(FnJob* job) {
    while (!job->isInterruptionRequested()) QThread::msleep(5);
}

// A container helper with a scripted answer.
class FakeContainerHelper : public ContainerHelper {
public:
    // The answer runs on whichever thread calls get_image_tags, so anything it captures by
    // reference must outlive the job that asks.
    explicit FakeContainerHelper(std::function<ImageTags(const QString&)> answer) : m_answer(std::move(answer)) {}
    ImageTags get_image_tags(const QString& app_version) override { return m_answer(app_version); }

private:
    std::function<ImageTags(const QString&)> m_answer;
};

// Puts a factory in place for one test and restores the default afterwards.
class FactoryScope {
public:
    explicit FactoryScope(ContainerHelper::Factory f) { ContainerHelper::set_factory(std::move(f)); }
    // An empty factory brings back the default, not the factory that was set before, so these
    // scopes must not be nested.
    ~FactoryScope() { ContainerHelper::set_factory({}); }
};

}  // namespace

using Tags = ContainerHelper::ImageTags;
// Lets the optional travel through addColumn and QFETCH, which store values as Qt metatypes.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestVNThread : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed first, while the directory of its log file still
    // exists.
    vnt_test::LogCapture m_log;
    std::unique_ptr<ThreadManager> m_tm;  // keeps the jobs of this suite out of the global registry

    QString log_since_mark() { return m_log.since_mark(); }
    void mark_log() { m_log.mark(); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_log.start(m_dir.filePath(QStringLiteral("vantora.log")), false);
    }
    void init() {
        CoreDef::set_debug(false);
        m_tm = std::make_unique<ThreadManager>();
        // Qt Test calls init() before each data row too, so log counts cover a single row.
        mark_log();
    }

    // ---- the job base

    void fields_after_construction() {
        QObject owner;
        FnJob job(&owner, {}, [] {}, QStringLiteral("ok"), QStringLiteral("bad"));
        QCOMPARE(job.parent(), &owner);
        QCOMPARE(job.op_result.status, QStringLiteral("unknown"));
        QCOMPARE(job.success_msg, std::optional<QString>(QStringLiteral("ok")));
        QCOMPARE(job.error_msg, std::optional<QString>(QStringLiteral("bad")));
        QVERIFY(!job.isInterruptionRequested());
        QVERIFY(!job.dynamic_thread);
        QVERIFY(!job.final_on_finish);
        // A new job points at the global registry; tests that start one replace this with m_tm
        // before start().
        QCOMPARE(job.thread_manager, &thread_manager_glbl());
        QCOMPARE(job.core_conf, &vantoracore::core_conf_glbl());
        QCOMPARE(job.app_options, &app_options_glbl());
        QVERIFY(job.logger && job.app_status);
    }

    void second_passed_counts_from_construction_then_from_start() {
        QObject owner;
        double inside = -1;
        QSemaphore go;
        FnJob job(&owner, [&](FnJob* j) {
            inside = j->second_passed();
            // Holds the job in its body until the test has compared start_time; the release below
            // must come before wait(), or the wait times out.
            go.acquire();
        });
        job.thread_manager = m_tm.get();
        // Longer than the 0.2 s bound on purpose: if start() did not reset the clock, the body
        // would read at least 0.25 and fail the check below.
        QTest::qWait(250);
        QVERIFY(job.second_passed() >= 0.2);
        const QDateTime built = job.start_time;
        job.start();
        QTRY_VERIFY(inside >= 0);
        QVERIFY(inside < 0.2);
        QVERIFY(job.start_time > built);
        go.release();
        QVERIFY(job.wait(vnt_test::ms(5000)));
    }

    void second_start_keeps_first_result() {
        QObject owner;
        int callbacks = 0;
        FnJob job(&owner, {}, [&] { ++callbacks; }, QStringLiteral("first"));
        job.thread_manager = m_tm.get();
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        // wait() returns when the thread ends but runs no events; the callback needs the event
        // loop, which QTRY_COMPARE turns.
        QTRY_COMPARE(callbacks, 1);
        QCOMPARE(job.op_result.msg, std::optional<QString>(QStringLiteral("first")));
        // A changed message makes an overwritten result visible: op_result.msg must still read
        // "first" after the second run.
        job.success_msg = QStringLiteral("second");
        // Asked between two runs, and expected to survive the next start(), so the second run ends
        // in a purge and callbacks stays at 1.
        job.requestInterruption();
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTRY_COMPARE(job.purged->load(), 1);
        QCOMPARE(callbacks, 1);  // the flag stayed set
        QCOMPARE(job.op_result.msg, std::optional<QString>(QStringLiteral("first")));
        QVERIFY(job.isInterruptionRequested());
    }

    void default_success_without_message() {
        QObject owner;
        int callbacks = 0;
        FnJob job(&owner, {}, [&] { ++callbacks; });
        job.thread_manager = m_tm.get();
        job.start();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTRY_COMPARE(callbacks, 1);
        QVERIFY(job.op_result.success);
        QCOMPARE(job.op_result.status, QStringLiteral("success"));
        QVERIFY(!job.op_result.msg.has_value());
        // A success with no message set must leave no log line.
        QVERIFY(log_since_mark().isEmpty());
    }

    void interruption_while_running_purges() {
        QObject owner;
        int callbacks = 0;
        FnJob job(&owner, run_until_interrupted, [&] { ++callbacks; });
        job.thread_manager = m_tm.get();
        job.start();
        QTRY_VERIFY(job.isRunning());
        m_tm->interrupt_thread(&job);
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTRY_COMPARE(job.purged->load(), 1);
        // Gives a wrongly queued callback time to arrive before the count is checked.
        QTest::qWait(20);
        QCOMPARE(callbacks, 0);
        QVERIFY(job.op_result.success);  // the job ended normally; only its report is dropped
    }

    void terminate_sets_the_flag_first() {
        QObject owner;
        int callbacks = 0;
        QSemaphore started;
        FnJob job(&owner, [&](FnJob*) {
            started.release();
            for (;;) QThread::msleep(10);  // sleeping is a cancellation point
        }, [&] { ++callbacks; });
        job.thread_manager = m_tm.get();
        job.start();
        // Makes sure the body is already running, so terminate() hits the endless loop and not a
        // thread still starting up.
        started.acquire();
        job.terminate();
        QVERIFY(job.isInterruptionRequested());
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTRY_COMPARE(job.purged->load(), 1);
        QCOMPARE(callbacks, 0);
        m_tm->unregister_thread(&job);  // a terminated job cannot remove itself
    }

    void dynamic_start_does_not_register() {
        QObject owner;
        // Starts as true so that the check below passes only if the callback ran and searched the
        // list.
        bool seen_listed = true;
        auto* job = new FnJob(&owner, [&](FnJob*) {});
        job->thread_manager = m_tm.get();
        QPointer<VNThread> guard(job);
        bool finished = false;
        m_tm->start_dynamic_thread(job, [&](VNThread*) {
            finished = true;
            seen_listed = false;
            // The list is searched inside the callback, while the job still exists; afterwards the
            // job deletes itself although its owner lives on.
            for (const auto& t : m_tm->singleton_threads()) seen_listed |= t.data() == job;
        });
        QTRY_VERIFY(finished);
        QVERIFY(!seen_listed);
        QTRY_VERIFY(guard.isNull());
    }

    // ---- an owner that goes while its job runs

    void owner_destroyed_while_running_data() {
        QTest::addColumn<bool>("widget_owner");
        QTest::addColumn<bool>("dynamic");
        QTest::newRow("object owner") << false << false;
        QTest::newRow("widget owner") << true << false;
        QTest::newRow("dynamic job") << false << true;
    }
    void owner_destroyed_while_running() {
        QFETCH(bool, widget_owner);
        QFETCH(bool, dynamic);
        QObject* owner = widget_owner ? new QWidget() : new QObject();
        int callbacks = 0, dynamic_callbacks = 0;
        // Held by the test as well, because the job and its own reference are gone by the time the
        // count is read.
        auto purges = std::make_shared<std::atomic<int>>(0);
        auto* job = new FnJob(owner, run_until_interrupted, [&] { ++callbacks; }, {}, {}, purges);
        job->thread_manager = m_tm.get();
        QPointer<VNThread> guard(job);
        if (dynamic)
            m_tm->start_dynamic_thread(job, [&](VNThread*) { ++dynamic_callbacks; });
        else
            job->start();
        QTRY_VERIFY(job->isRunning());

        delete owner;  // would end the process if the running job went with it

        QVERIFY(!guard.isNull());
        QVERIFY(job->owner_gone());
        // With no parent left, QObject's deletion of children could not take the running job
        // along.
        QCOMPARE(job->parent(), nullptr);
        QVERIFY(job->isInterruptionRequested());
        QTRY_VERIFY_WITH_TIMEOUT(guard.isNull(), 5000);  // ended and released itself
        QCOMPARE(callbacks, 0);
        QCOMPARE(dynamic_callbacks, 0);
        QCOMPARE(purges->load(), 1);
    }

    void owner_destroyed_after_the_job_ended() {
        auto* owner = new QObject();
        int callbacks = 0;
        auto* job = new FnJob(owner, {}, [&] { ++callbacks; });
        job->thread_manager = m_tm.get();
        QPointer<VNThread> guard(job);
        job->start();
        QVERIFY(job->wait(5000));  // its finish handling is still queued
        delete owner;
        QVERIFY(guard.isNull());  // went with its owner, as a child
        // Turns the event loop so that finish handling left over from the deleted job would show
        // up as a callback.
        QTest::qWait(50);
        QCOMPARE(callbacks, 0);
    }

    void owner_destroyed_before_start() {
        auto* owner = new QObject();
        QPointer<VNThread> guard(new FnJob(owner, {}, [] {}));
        delete owner;
        // A job that never started has no running thread to protect, so it is deleted like any
        // other child.
        QVERIFY(guard.isNull());
    }

    // ---- worker image version check

    void image_version_results_data() {
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("suitable");
        QTest::addColumn<std::optional<QString>>("possible");
        QTest::addColumn<bool>("success");
        QTest::newRow("tag and none") << false << "23.3.1" << std::optional<QString>() << true;
        QTest::newRow("newer worker") << false << "23.3.2" << std::optional<QString>(QStringLiteral("24.1.0")) << true;
        // The expected values equal the ones the constructor sets, since a throwing helper leaves
        // both fields untouched.
        QTest::newRow("helper throws") << true << "latest" << std::optional<QString>() << false;
    }
    void image_version_results() {
        QFETCH(bool, throws);
        QFETCH(QString, suitable);
        QFETCH(std::optional<QString>, possible);
        QFETCH(bool, success);

        QString asked_for;
        int made = 0;
        FactoryScope scope([&]() -> std::unique_ptr<ContainerHelper> {
            ++made;
            return std::make_unique<FakeContainerHelper>([&, throws, suitable, possible](const QString& v) -> Tags {
                asked_for = v;
                if (throws) throw vantoracore::CoreError(vantoracore::ErrorKind::OSError, QStringLiteral("engine gone"));
                return {suitable, possible};
            });
        });
        QObject owner;
        int callbacks = 0;
        QString seen_suitable;
        // Starts with a value no row expects, so an expected empty optional cannot match unless
        // the callback assigned it.
        std::optional<QString> seen_possible = QStringLiteral("unset");
        // Declared apart from its creation because the callback reads it by reference; it is set
        // well before start() lets the callback run.
        GetAvailableContainerImageVersionsThread* job = nullptr;
        job = new GetAvailableContainerImageVersionsThread(&owner, [&] {
            ++callbacks;
            seen_suitable = job->latest_suitable_image_v;
            seen_possible = job->latest_possible_image_v;
        });
        job->thread_manager = m_tm.get();
        QCOMPARE(made, 1);  // made by the constructor, on this thread
        QCOMPARE(job->latest_suitable_image_v, QStringLiteral("latest"));
        QVERIFY(!job->latest_possible_image_v.has_value());
        job->start();
        QVERIFY(job->wait(5000));
        QTRY_COMPARE(callbacks, 1);  // a failed check still ends normally for the owner
        QCOMPARE(asked_for, QString(AppDef::APP_VERSION));
        QCOMPARE(seen_suitable, suitable);
        QCOMPARE(seen_possible, possible);
        QCOMPARE(job->op_result.success, success);
        if (throws) {
            QVERIFY(job->op_result.details->contains(QStringLiteral("engine gone")));
            // Exactly one log entry for the failure: neither swallowed nor reported twice.
            QCOMPARE(log_since_mark().count(QStringLiteral("engine gone")), 1);
        }
    }

    void image_version_interrupted_skips_owner() {
        QSemaphore go;
        FactoryScope scope([&]() -> std::unique_ptr<ContainerHelper> {
            return std::make_unique<FakeContainerHelper>([&](const QString&) -> Tags {
                // Blocks the answer until the interruption has been requested, so the order does
                // not depend on thread timing.
                go.acquire();
                return {QStringLiteral("23.3.3"), QStringLiteral("24.0.0")};
            });
        });
        QObject owner;
        int callbacks = 0;
        GetAvailableContainerImageVersionsThread job(&owner, [&] { ++callbacks; });
        job.thread_manager = m_tm.get();
        job.start();
        job.requestInterruption();
        go.release();
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QTest::qWait(50);
        QCOMPARE(callbacks, 0);
    }

    void image_tag_rule_data() {
        QTest::addColumn<QStringList>("tags");
        QTest::addColumn<QString>("suitable");
        QTest::addColumn<std::optional<QString>>("possible");
        using S = std::optional<QString>;
        QTest::newRow("nothing listed") << QStringList{} << "latest" << S();
        QTest::newRow("only latest") << QStringList{"latest"} << "latest" << S();
        // Patches compare as numbers: 10 beats 2, where a text comparison would pick 23.3.2. The
        // asking version, 23.3.3, is no upper limit.
        QTest::newRow("same minor, newest patch") << QStringList{"23.3.1", "23.3.10", "23.3.2", "latest"} << "23.3.10"
                                                  << S();
        // 23.4.0 shares the major version but not the minor, so it is neither suitable nor offered
        // as a newer one.
        QTest::newRow("other minors ignored") << QStringList{"23.2.9", "23.4.0"} << "latest" << S();
        // 25.1.0 wins over 24.0.1 as the highest newer major, and 22.9.9 is ignored as older.
        QTest::newRow("newer major offered") << QStringList{"23.3.0", "24.0.1", "25.1.0", "22.9.9"} << "23.3.0"
                                             << S(QStringLiteral("25.1.0"));
        // Near misses are skipped, not repaired: "v23.3.4" does not count as 23.3.4.
        QTest::newRow("not versions") << QStringList{"23.3.x", "v23.3.4", "<none>", "23"} << "latest" << S();
    }
    void image_tag_rule() {
        QFETCH(QStringList, tags);
        QFETCH(QString, suitable);
        QFETCH(std::optional<QString>, possible);
        const Tags got = ContainerHelper::pick_image_tags(QStringLiteral("23.3.3"), tags);
        QCOMPARE(got.first, suitable);
        QCOMPARE(got.second, possible);
    }

    void default_helper_asks_the_engine_data() {
        QTest::addColumn<QString>("script");  // empty: no engine on the path
        QTest::addColumn<QString>("suitable");
        QTest::addColumn<std::optional<QString>>("possible");
        using S = std::optional<QString>;
        QTest::newRow("no engine") << "" << "latest" << S();
        // An engine that fails gives the same fallback as no engine at all, without an exception.
        QTest::newRow("engine fails") << "echo 'Cannot connect' >&2; exit 1" << "latest" << S();
        // The doubled backslashes leave \n in the script for the shell's printf to turn into line
        // ends. The expected tags fit an APP_VERSION in the 23.3 line.
        QTest::newRow("engine lists") << "printf '23.3.1\\n23.3.3\\n24.0.0\\nlatest\\n'" << "23.3.3"
                                      << S(QStringLiteral("24.0.0"));
    }
    void default_helper_asks_the_engine() {
        QFETCH(QString, script);
        QFETCH(QString, suitable);
        QFETCH(std::optional<QString>, possible);
        QTemporaryDir bin;
        QVERIFY(bin.isValid());
        if (!script.isEmpty()) {
            QFile f(bin.filePath(QStringLiteral("docker")));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(("#!/bin/sh\n" + script + "\n").toUtf8());
            // Closed before use, since the script must be flushed and Linux refuses to execute a
            // file still open for writing.
            f.close();
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray old_path = qgetenv("PATH");
        // Replaces PATH entirely so that an installed engine cannot answer. The scripts still
        // work, as /bin/sh is given in full and echo, printf and exit are normally built into it.
        qputenv("PATH", bin.path().toUtf8());
        vantoracore::core_conf_glbl().set_container__engine(QStringLiteral("docker"));
        const std::unique_ptr<ContainerHelper> helper = ContainerHelper::create();
        const Tags got = helper->get_image_tags(QString(AppDef::APP_VERSION));
        // Restored before the comparisons, because a failing QCOMPARE returns from the function at
        // once and would leave the changed PATH to later tests.
        qputenv("PATH", old_path);
        QCOMPARE(got.first, suitable);
        QCOMPARE(got.second, possible);
    }
};

VNT_TEST_MAIN(TestVNThread)
#include "test_vn_thread.moc"
