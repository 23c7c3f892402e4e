#pragma once
// What worksheet tab suites share: a message-box watcher that answers boxes as they appear, a harness
// that builds tabs as the deck builds them inside the tab fixture window, and small readers and builders
// of a tab's worksheet.
#include "tab_fixture.h"
#include "test_common.h"

#include "frame/tab_kinds.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/worksheet.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QMutex>
#include <QSemaphore>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

namespace vnt_test {

struct BoxSeen {
    QString title;
    QString text;
};

// Answers every message box as it appears and records it; other modal dialogs go to `other`. A box is
// rejected unless `answer` picks a button (by the box's title and text).
class ModalWatcher {
public:
    ModalWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }
    QList<BoxSeen> boxes;
    std::function<void(QWidget*)> other;
    std::function<QMessageBox::StandardButton(const BoxSeen&)> answer;

    void poll() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                const BoxSeen seen{box->windowTitle(), box->text()};
                boxes.append(seen);
                const QMessageBox::StandardButton choice = answer ? answer(seen) : QMessageBox::NoButton;
                if (choice != QMessageBox::NoButton && box->button(choice))
                    box->button(choice)->click();
                else
                    box->done(QDialog::Rejected);
                return;
            }
            if (other && qobject_cast<QDialog*>(w) && w->isModal()) {
                other(w);
                return;
            }
        }
    }

private:
    QTimer timer;
};

inline vantoracore::DataFrame small_frame() {
    return vantoracore::DataFrame::from_csv_text(QStringLiteral("a,b,c\n1,2,x\n3,4,y\n"));
}

// Builds worksheet tabs in a shown fixture window. Create one per test (init) and drop it in cleanup.
class SheetHarness {
public:
    SheetHarness() {
        fixture = std::make_unique<TabFixtureWindow>();
        fixture->win->show();
        if (!QTest::qWaitForWindowExposed(fixture->win)) qWarning("fixture window was not exposed");
        fixture->win->activateWindow();
        if (!QTest::qWaitForWindowActive(fixture->win)) qWarning("fixture window did not become active");
    }
    ~SheetHarness() {
        tabs.clear();
        fixture.reset();
        QDir(vantoracore::CoreDef::AUTOSAVE_PATH()).removeRecursively();
    }

    std::unique_ptr<TabFixtureWindow> fixture;
    std::vector<std::unique_ptr<WSTab>> tabs;
    int next_id = 100;

    // A worksheet tab built as the deck builds it, its page in the tab holder and current.
    WSTab* make_tab(const vantoracore::ConnConfPtr& conn, const vantoracore::CloudNodePtr& node = nullptr,
                    const QString& name = QStringLiteral("Sheet")) {
        TabSpec spec;
        spec.tab_id = next_id++;
        spec.tab_name = name;
        spec.conn_conf = conn;
        spec.node = node;
        std::unique_ptr<Tab> built = WSTab::create(spec);
        auto* tab = static_cast<WSTab*>(built.release());
        tabs.emplace_back(tab);
        fixture->win->tab_holder->addTab(tab->tab_widget, tab->tab_name());
        fixture->win->tab_holder->setCurrentWidget(tab->tab_widget);
        return tab;
    }

    // Opens the tab and waits until its load has ended; null when it never became ready.
    static WSTab* wait_loaded(WSTab* tab, int timeout_ms = 10000) {
        if (!QTest::qWaitFor([tab] { return tab->ready() && !tab->load_thread; }, timeout_ms)) return nullptr;
        return tab;
    }

    // A tab over a local file (by default the fixture src_basic.csv), opened and loaded.
    WSTab* loaded_tab(const QString& name = QStringLiteral("Sheet"), const QString& path = {}) {
        const QString file = path.isEmpty() ? fixture_path(QStringLiteral("src_basic.csv")) : path;
        WSTab* tab = make_tab(std::make_shared<vantoracore::LocalFileConnConf>(file), nullptr, name);
        tab->open();
        return wait_loaded(tab);
    }

    // A tab over in-memory data, loaded. With a node the data is read in here, as the local load reads it,
    // without the worker's loader.
    WSTab* memory_tab(const vantoracore::DataFrame& frame, const QString& name = QStringLiteral("Sheet"),
                      const vantoracore::CloudNodePtr& node = nullptr) {
        WSTab* tab = make_tab(std::make_shared<vantoracore::InMemoryConnConf>(frame), node, name);
        if (!node) {
            tab->open();
            return wait_loaded(tab);
        }
        const vantoracore::OPResult r = tab->wsm->load({.conn_conf = std::make_shared<vantoracore::InMemoryConnConf>(frame)});
        if (!r.success) return nullptr;
        tab->_update_tab();
        return tab;
    }

private:
    static QString fixture_path(const QString& name) { return vnt_test::fixture(name); }
};

// The suite logs into `dir` and works as the user "bob".
inline void use_test_log(const QTemporaryDir& dir) {
    vantoracore::log_manager_glbl().configure(dir.filePath(QStringLiteral("test.log")), false);
    vantoracore::core_conf_glbl().set_current_username(QStringLiteral("bob"));
}

// Selects `cols` in this order (nothing else) and hides exactly `hidden`, as the grid records it.
inline void select_columns(WSTab* tab, const QStringList& cols, const QStringList& hidden = {}) {
    auto list = tab->wsm->ws()->col_view_stat_list();
    for (auto& s : list) {
        s.is_selected = false;
        s.select_order = -1;
        s.is_hidden = hidden.contains(s.col_name);
    }
    int order = 0;
    for (const QString& c : cols)
        for (auto& s : list)
            if (s.col_name == c) {
                s.is_selected = true;
                s.select_order = order++;
            }
    tab->wsm->ws()->set_col_view_stat_list(list);
}

// Until the tab is ready with no step run going (local or on the worker).
inline bool running(VNThread* job) { return job && job->isRunning(); }

// Every step, state and data job of the tab has ended, its finish callback has run (a callback may start the
// next job of a chain) and the tab is ready.
inline bool settled(WSTab* tab, int timeout_ms = 15000) {
    const auto quiet = [tab] {
        return tab->ready() && !running(tab->step_thread) && !running(tab->step_node_thread) &&
               !running(tab->get_ws_state_thread) && !running(tab->get_df_thread);
    };
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeout_ms) {
        if (!QTest::qWaitFor(quiet, timeout_ms)) return false;
        QTest::qWait(100);  // queued finish callbacks are delivered here
        if (quiet()) return true;
    }
    return false;
}

// The kinds of the tab's recorded steps, in order.
inline std::vector<vantoracore::StepType> step_types(WSTab* tab) {
    std::vector<vantoracore::StepType> out;
    for (const vantoracore::Step& s : tab->wsm->ws()->step_list()) out.push_back(s.step_type);
    return out;
}

inline bool wait_idle(WSTab* tab) {
    return QTest::qWaitFor(
        [tab] {
            return tab->ready() && !(tab->step_thread && tab->step_thread->isRunning()) &&
                   !(tab->step_node_thread && tab->step_node_thread->isRunning());
        },
        20000);
}

// The tab's worksheet: its steps, its frame and the frame's column names.
inline std::vector<vantoracore::Step> steps(WSTab* tab) { return tab->wsm->ws()->step_list(); }
inline vantoracore::DataFrame df(WSTab* tab) { return tab->wsm->ws()->df(); }
inline QStringList columns(WSTab* tab) { return df(tab).columns(); }

// One column's cells as text, top to bottom.
inline QStringList column_texts(const vantoracore::DataFrame& frame, const QString& col) {
    QStringList out;
    const int c = frame.column_index(col);
    for (qint64 r = 0; r < frame.row_count(); ++r) out << frame.value_text(r, c);
    return out;
}

// A step renaming one column, on the worker only when `on_node`.
inline vantoracore::Step rename_step(const QString& from, const QString& to, bool on_node = false) {
    vantoracore::Step s(vantoracore::StepType::RENAME_COLUMN,
                        {{vantoracore::StepParam::FROM_COLUMN_NAME, from}, {vantoracore::StepParam::TO_COLUMN_NAME, to}});
    s.run_on_node = on_node;
    return s;
}

// Holds `lock` on another thread from construction until release() or the end of the scope.
class HeldLock {
public:
    explicit HeldLock(QMutex& lock) {
        m_thread = QThread::create([this, &lock] {
            lock.lock();
            m_locked.release();
            m_release.acquire();
            lock.unlock();
        });
        m_thread->start();
        m_locked.acquire();
    }
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release() {
        if (!m_thread) return;
        m_release.release();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }

private:
    QSemaphore m_locked, m_release;
    QThread* m_thread = nullptr;
};

}  // namespace vnt_test
