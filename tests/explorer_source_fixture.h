#pragma once
// What the suites of the tree-based file sources share: waiting for the job registry, a guard against boxes
// nobody answers, and one source shown in a holder window as the explorer panel holds it.
#include "capacity_warning.h"
#include "explorer_disk_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/notifier.h"
#include "base/thread_registry.h"
#include "base/uncaught.h"
#include "explorer/source_factory.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHash>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>
#include <vector>

namespace vnt_test {

// Every job of the registry has been handled.
inline bool jobs_done(int ms = 60000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents();
        if (thread_manager_glbl().dynamic_threads().isEmpty()) return true;
        QTest::qWait(20);
    }
    return false;
}

// A box nobody answers would hang the suite: one still open after 20 s is recorded and closed, so the case fails
// with its text instead. Capacity warnings are closed at once.
struct StuckBoxGuard {
    QStringList stuck;
    QHash<QWidget*, qint64> seen;
    QElapsedTimer clock;
    QTimer timer;
    StuckBoxGuard() {
        clock.start();
        timer.setInterval(1000);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            close_capacity_warnings();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QDialog*>(w);
                if (!box || !box->isVisible()) continue;
                const qint64 first = seen.value(w, -1);
                if (first < 0) {
                    seen.insert(w, clock.elapsed());
                } else if (clock.elapsed() - first > 20000) {
                    auto* message = qobject_cast<QMessageBox*>(w);
                    stuck << (message ? message->text() : box->windowTitle());
                    seen.remove(w);
                    box->reject();
                }
            }
        });
        timer.start();
    }
};

// One source of kind Mgr shown in a holder window, as the explorer panel holds it; records its OKs and Cancels.
template <class Mgr>
struct ShownSource {
    QWidget holder;
    std::shared_ptr<Explore2Task> task;
    Exp2ConnMgrPtr owner;
    Mgr* source = nullptr;
    std::vector<std::shared_ptr<Explore2Result>> oks;
    int cancels = 0;

    ShownSource(Explore2Mode mode, std::shared_ptr<const vantoracore::DefinedConnection> conn, vantoracore::CloudNodePtr node)
        : task(std::make_shared<Explore2Task>(mode, QStringLiteral("Pick"))) {
        auto* layout = new QVBoxLayout(&holder);
        owner = Exp2ConnMgrFactory::create(std::move(conn), &holder, task, std::move(node));
        source = dynamic_cast<Mgr*>(owner.get());
        layout->addWidget(source->conn_widget);
        source->events->on_connection_ok_connect(&holder, [this](Exp2ConnMgr& m) { oks.push_back(m.explore2_result); });
        source->events->on_connection_cancel_connect(&holder, [this](Exp2ConnMgr&) { ++cancels; });
        holder.resize(900, 1000);
        source->display();
        holder.show();
        if (!QTest::qWaitForWindowExposed(&holder)) qWarning("holder not exposed");
    }
    ~ShownSource() {
        jobs_done();
        source->delete_();
    }

    auto* view() const { return source->view(); }
    bool shown(QWidget* pane) const { return pane && pane->isVisibleTo(&holder) && !pane->isHidden(); }
    QLineEdit* key_line() const { return view()->selected_key_widget->ui->selected_key_line_edit; }
    void type_key(const QString& text) const {
        key_line()->selectAll();
        QTest::keyClick(key_line(), Qt::Key_Delete);
        QTest::keyClicks(key_line(), text);
    }
    void press(QDialogButtonBox::StandardButton which) const {
        QTest::mouseClick(view()->action_buttons_widget->ui->button_box->button(which), Qt::LeftButton);
    }
};

// What a source suite keeps for its life: the log, the main window, the uncaught-error hook and the stuck-box
// guard (both checked after each case), and the local workers.
struct Exp2SourceSuite {
    LogCapture m_log;
    std::unique_ptr<MainWin> m_win;
    std::unique_ptr<UncaughtExcHook> m_hook;
    QStringList m_hooked;
    std::unique_ptr<StuckBoxGuard> m_stuck;
    WorkerFixture m_workers;

    // First in initTestCase: resources, icons, workers, the log under `log_name`, the window and both guards.
    void start_suite(const QString& log_name) {
        qInitResources();
        icons_glbl().reset_icons();
        m_workers.init();
        m_log.start(QString::fromStdString(temp_home()) + u'/' + log_name, true);
        register_tab_kinds();
        m_win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        notifier_glbl().set_main_win(m_win.get());
        m_hook = std::make_unique<UncaughtExcHook>();
        m_hook->styled_box = [this](QWidget*, const QString& err, const QString&) { m_hooked << err; };
        m_stuck = std::make_unique<StuckBoxGuard>();
    }
    // init(): nothing hooked or stuck yet, and the log read from here on.
    void open_case() {
        m_hooked.clear();
        m_stuck->stuck.clear();
        m_log.mark();
    }
    // cleanup(): no error reached the hook and no box was left unanswered.
    void check_case() const {
        QVERIFY2(m_hooked.isEmpty(), qPrintable(m_hooked.join(u'\n')));
        QVERIFY2(m_stuck->stuck.isEmpty(), qPrintable(m_stuck->stuck.join(u'\n')));
    }
};

}  // namespace vnt_test
