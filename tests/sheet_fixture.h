#pragma once
// What worksheet tab suites share: a message-box watcher that answers boxes as they appear, a harness
// that builds tabs as the deck builds them inside the tab fixture window, and small readers and builders
// of a tab's worksheet.
#include "capacity_warning.h"
#include "tab_fixture.h"
#include "test_common.h"

#include "base/app_options.h"
#include "base/asset_bundle.h"
#include "dialogs/filter_dialog.h"
#include "dialogs/save_dialog.h"
#include "dialogs/save_mode.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "frame/tab_kinds.h"
#include "grid/grid_model.h"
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
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QToolBar>
#include <chrono>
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
    QString details;
};

// Answers every message box as it appears and records it; other modal dialogs go to `other`. A box is
// rejected unless `answer` picks a button (by the box's title and text).
class ModalWatcher {
public:
    static QString describe(const BoxSeen& b) { return QLatin1Char('"') + b.title + QStringLiteral("\": ") + b.text; }
    // Every box seen, for a failure's message.
    static QByteArray told(const QList<BoxSeen>& seen) {
        QStringList each;
        for (const BoxSeen& b : seen) each << describe(b);
        return (QString::number(seen.size()) + (seen.size() == 1 ? QStringLiteral(" box: ") : QStringLiteral(" boxes: ")) +
                each.join(QStringLiteral(" | ")))
            .toUtf8();
    }

    ModalWatcher() {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }
    QList<BoxSeen> boxes;
    // The fleet's capacity warnings follow the host's own free memory and disk (real agents report them):
    // closed unrecorded unless a case asks for them.
    bool record_capacity_warnings = false;
    std::function<void(QWidget*)> other;
    std::function<QMessageBox::StandardButton(const BoxSeen&)> answer;
    // Boxes for which it is true are recorded once and left open (non-modal notices a case inspects).
    std::function<bool(const BoxSeen&)> leave_open;
    // When set, a box it is false for fails the running case at once, naming the box: a stray box otherwise
    // shows only as a count that is off, cases later.
    std::function<bool(const BoxSeen&)> expected;

    void poll() {
        // Boxes first, then the innermost modal dialog: a dialog opened over another one is answered first.
        const QWidgetList shown = QApplication::topLevelWidgets();
        for (QWidget* w : shown) {
            if (!w->isVisible()) continue;
            if (auto* shown_box = qobject_cast<QMessageBox*>(w)) {
                // An answer may wait; the box may go with its parent meanwhile.
                const QPointer<QMessageBox> box(shown_box);
                const BoxSeen seen{box->windowTitle(), box->text(), box->detailedText()};
                if (leave_open && leave_open(seen)) {
                    if (!box->property("vnt_left_open").toBool()) {
                        box->setProperty("vnt_left_open", true);
                        boxes.append(seen);
                    }
                    continue;
                }
                if (!record_capacity_warnings && is_capacity_warning(seen.text)) {
                    box->done(QDialog::Rejected);
                    return;
                }
                boxes.append(seen);
                if (expected && !expected(seen))
                    QTest::qFail(qPrintable(QStringLiteral("a message box the case did not expect: ") + describe(seen)), __FILE__, __LINE__);
                const QMessageBox::StandardButton choice = answer ? answer(seen) : QMessageBox::NoButton;
                if (!box) return;
                if (choice != QMessageBox::NoButton && box->button(choice))
                    box->button(choice)->click();
                else
                    box->done(QDialog::Rejected);
                return;
            }
        }
        if (!other) return;
        QWidget* top = QApplication::activeModalWidget();
        if (top && top->isVisible() && qobject_cast<QDialog*>(top)) {
            other(top);
            return;
        }
        for (QWidget* w : shown) {
            if (w->isVisible() && qobject_cast<QDialog*>(w) && w->isModal()) {
                other(w);
                return;
            }
        }
    }

private:
    QTimer timer;
};

}  // namespace vnt_test

// No box, or as many as a case awaits: a failure names every box that came.
#define VNT_VERIFY_NO_BOX(seen) QVERIFY2((seen).isEmpty(), vnt_test::ModalWatcher::told(seen).constData())
#define VNT_COMPARE_BOX_COUNT(seen, n)                                                                          \
    QVERIFY2((seen).size() == qsizetype(n),                                                                     \
             (QByteArray("expected ") + QByteArray::number(qsizetype(n)) + ", saw " + vnt_test::ModalWatcher::told(seen)).constData())

namespace vnt_test {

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
        vnt_test::ms(20000));
}

// The tab's worksheet: its steps, its frame and the frame's column names.
inline std::vector<vantoracore::Step> steps(WSTab* tab) { return tab->wsm->ws()->step_list(); }
inline vantoracore::DataFrame df(WSTab* tab) { return tab->wsm->ws()->df(); }
inline QStringList columns(WSTab* tab) { return df(tab).columns(); }

// One column's cells as text, top to bottom.
// A classification fixture: two numbers and a text; the class ("yes"/"no") follows x1 + x2.
inline QByteArray model_csv(int rows) {
    QByteArray csv = "x1,x2,cat,y\n";
    for (int i = 0; i < rows; ++i) {
        const int x1 = (i * 37) % 101 - 50, x2 = (i * 53) % 97 - 48;
        csv += QByteArray::number(x1) + ',' + QByteArray::number(x2) + ',' + "abc"[i % 3] + ',' + (x1 + x2 > 0 ? "yes" : "no") + '\n';
    }
    return csv;
}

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

// A worksheet file made elsewhere, saved without its data, over a 40-row source (id, name, qty) sampled to
// its first 10 rows, whose steps rename name to who, SAVE over `victim`, then delete qty. Empty on failure.
inline QString worksheet_saving_over(const QString& dir, const QString& victim) {
    QByteArray text = "id,name,qty\n";
    for (int i = 1; i <= 40; ++i) text += QByteArray::number(i) + ",n" + QByteArray::number(i) + "," + QByteArray::number(i * 2) + '\n';
    const QString source = QDir(dir).filePath(QStringLiteral("hostile_source.csv"));
    QFile f(source);
    if (!f.open(QIODevice::WriteOnly) || f.write(text) != text.size()) return {};
    f.close();
    vantoracore::SamplingSettings top;
    top.change_with_sampling_technique(QStringLiteral("Top"));
    top.sample_size_app = 10;
    auto wsm = std::make_shared<vantoracore::WorksheetManager>(vantoracore::CloudNodePtr{}, top);
    if (!wsm->load({.conn_conf = std::make_shared<vantoracore::LocalFileConnConf>(source)}).success) return {};
    using vantoracore::Step;
    using vantoracore::StepParam;
    using vantoracore::StepType;
    const vantoracore::ConnConfPtr target = std::make_shared<vantoracore::LocalFileConnConf>(victim);
    const std::vector<Step> steps = {rename_step(QStringLiteral("name"), QStringLiteral("who")),
                                     Step(StepType::SAVE, {{StepParam::CONN_CONF, QVariant::fromValue(target)}}),
                                     Step(StepType::DELETE_COLUMNS, {{StepParam::COLUMN_LIST, QStringList{QStringLiteral("qty")}}})};
    std::vector<Step> list = wsm->ws()->step_list();
    list.insert(list.end(), steps.begin(), steps.end());
    wsm->update_steps(list);
    const QString file = QDir(dir).filePath(QFileInfo(victim).completeBaseName() + QStringLiteral("_theirs.vnt"));
    if (!wsm->save_ws(std::make_shared<vantoracore::LocalFileConnConf>(file), false).success) return {};
    return file;
}

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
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

// ---- the real main window, driven as a user drives it ---------------------------------------------------

namespace vnt_test {

template <typename T>
T* child(QWidget* w, const char* name) {
    return w->findChild<T*>(QLatin1String(name));
}

inline void press(QWidget* dialog, QDialogButtonBox::StandardButton which) {
    child<QDialogButtonBox>(dialog, "buttonBox")->button(which)->click();
}

inline QString file_text(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// A MainWin opened past the welcome page, with every dialog answered as it appears: file dialogs pick
// `open_path`, other dialogs go to `on_dialog` (rejected when none). Mix into a test class.
class MainWinDriver {
public:
    using Rows = QList<QStringList>;

    std::unique_ptr<MainWin> win;
    std::unique_ptr<ModalWatcher> watcher;
    // What the dialogs shown since the test began were (class name and title), in order.
    QStringList dialogs_seen;
    QString open_path;
    std::function<void(QWidget*)> on_dialog;
    // Each case's watcher fails the case at the first box its `expected` does not allow (none, until the case
    // says which it awaits).
    bool boxes_must_be_expected = false;

    static void prepare_application(const QTemporaryDir& dir) {
        qInitResources();
        register_tab_kinds();
        vantoracore::log_manager_glbl().configure(dir.filePath(QStringLiteral("test.log")), false);
        vantoracore::core_conf_glbl().set_current_username(QStringLiteral("e2e"));
        // The tutorial offer of the start-up stage is not what these tests are about.
        app_options_glbl().set_last_check_dates__tutorial(
            std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
    }

    void start_window() {
        dialogs_seen.clear();
        on_dialog = nullptr;
        open_path.clear();
        watch_dialogs();
        make_window();
    }

    void close_window() {
        for (Tab* tab : win ? win->tab_deck->tab_list : QList<Tab*>())
            if (auto* sheet = dynamic_cast<WSTab*>(tab)) settle(sheet);
        win.reset();
        watcher.reset();
        QDir(vantoracore::CoreDef::AUTOSAVE_PATH()).removeRecursively();
    }

    void make_window() {
        win = std::make_unique<MainWin>(nullptr, false, MainWin::no_open_file_requests());
        win->process_arguments = [] { return QStringList{QStringLiteral("vantora-app")}; };
        win->resize(1400, 800);
        win->show();
        QVERIFY(QTest::qWaitForWindowExposed(win.get()));
        win->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(win.get()));
        // The welcome page's "Explore" leads to the tab page, as a new user's first click does.
        win->_welcome_explore();
    }

    void watch_dialogs() {
        watcher = std::make_unique<ModalWatcher>();
        if (boxes_must_be_expected) watcher->expected = [](const BoxSeen&) { return false; };
        watcher->other = [this](QWidget* w) {
            if (auto* files = qobject_cast<QFileDialog*>(w)) {
                answer_open_file(files);
                return;
            }
            if (w->property("e2e_seen").toBool()) return;
            w->setProperty("e2e_seen", true);
            dialogs_seen << QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(": ") + w->windowTitle();
            if (on_dialog)
                on_dialog(w);
            else
                static_cast<QDialog*>(w)->reject();
        };
    }

    // Moves the file dialog to the file's folder first, then types the name and accepts, one poll each.
    void answer_open_file(QFileDialog* dialog) {
        const QFileInfo info(open_path);
        if (open_path.isEmpty()) {
            dialog->reject();
            return;
        }
        if (!dialog->property("e2e_folder_set").toBool() || dialog->directory().absolutePath() != info.absolutePath()) {
            dialog->setDirectory(info.absolutePath());
            dialog->setProperty("e2e_folder_set", true);
            return;
        }
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return;
        edit->setText(info.fileName());
        static_cast<QDialog*>(dialog)->accept();
    }

    WSTab* current_sheet() const { return dynamic_cast<WSTab*>(win->tab_deck->get_current_tab()); }

    static bool settle(WSTab* tab) {
        return QTest::qWaitFor(
            [tab] {
                return tab->ready() && !tab->load_thread && (!tab->step_thread || tab->step_thread->isFinished());
            },
            vnt_test::ms(20000));
    }

    // Ctrl+O, the file picked in the "Open File" dialog; the new worksheet once it has loaded.
    WSTab* open_with_ctrl_o(const QString& path) {
        const int before = win->tab_holder->count();
        open_path = path;
        window_key(Qt::Key_O);
        open_path.clear();
        if (!QTest::qWaitFor([&] { return win->tab_holder->count() == before + 1 && current_sheet(); }, vnt_test::ms(10000)))
            return nullptr;
        WSTab* tab = current_sheet();
        if (!settle(tab)) return nullptr;
        if (!QTest::qWaitFor([tab] { return tab->grid_model && tab->ui->table_view->model(); }, vnt_test::ms(5000))) return nullptr;
        return tab;
    }

    static QStringList grid_header(WSTab* tab) {
        QStringList out;
        for (int c = 0; c < tab->grid_model->columnCount(); ++c)
            out << tab->grid_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
        return out;
    }
    static Rows grid_rows(WSTab* tab) {
        Rows out;
        VNTTM* m = tab->grid_model;
        for (int r = 0; r < m->rowCount(); ++r) {
            // A row whose block has not come yet shows empty: ask for it as the view does and wait for it.
            if (!m->df().row_ready(r)) {
                m->data(m->index(r, 0), Qt::DisplayRole);
                vnt_test::wait_for([m, r] { return m->df().row_ready(r); }, vnt_test::ms(30000), QStringLiteral("row %1 of the grid").arg(r));
            }
            QStringList row;
            for (int c = 0; c < m->columnCount(); ++c) row << m->data(m->index(r, c), Qt::DisplayRole).toString();
            out << row;
        }
        return out;
    }
    static QList<vantoracore::StepType> kinds(WSTab* tab) {
        QList<vantoracore::StepType> out;
        for (const auto& s : tab->wsm->ws()->step_list()) out << s.step_type;
        return out;
    }

    static int section_of(WSTab* tab, const QString& name) {
        const QStringList header = grid_header(tab);
        for (int c = 0; c < header.size(); ++c) {
            QString caption = header[c];
            // A sorted column's caption starts with its arrows.
            while (caption.startsWith(QChar(0x2191)) || caption.startsWith(QChar(0x2193))) caption.remove(0, 1);
            if (caption == name) return c;
        }
        return -1;
    }

    // A click on the column's header, Ctrl held on the window for an added column.
    void click_header(WSTab* tab, const QString& name, bool add = false) {
        const int section = section_of(tab, name);
        QVERIFY2(section >= 0, qPrintable(name));
        QHeaderView* header = tab->ui->table_view->horizontalHeader();
        const QPoint pt(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
        const Qt::KeyboardModifiers mods = add ? Qt::ControlModifier : Qt::NoModifier;
        if (add) QTest::keyPress(win.get(), Qt::Key_Control, Qt::ControlModifier);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, mods, pt);
        if (add) QTest::keyRelease(win.get(), Qt::Key_Control, Qt::NoModifier);
    }

    // The window back in front after a dialog, as the user's next key finds it.
    void activate() {
        // A box still on its way out keeps the window's shortcuts blocked; a capacity warning (this machine's
        // own disk and memory) is closed.
        if (!QTest::qWaitFor([] { return !close_capacity_warnings() && !QApplication::activeModalWidget(); }, vnt_test::ms(5000)))
            qWarning("a modal window stayed open");
        win->activateWindow();
        if (!QTest::qWaitFor([this] { return QApplication::activeWindow() == win.get(); }, vnt_test::ms(5000)))
            qWarning("main window did not become active");
    }
    void window_key(Qt::Key key) {
        activate();
        QTest::keyClick(win.get(), key, Qt::ControlModifier);
    }

    // A key on the grid, as typed with the grid focused.
    void grid_key(WSTab* tab, Qt::Key key) {
        QTableView* view = tab->ui->table_view;
        activate();
        view->setFocus();
        QVERIFY(QTest::qWaitFor([view] { return view->hasFocus(); }));
        QTest::keyClick(view, key, Qt::ControlModifier);
    }

    // Prepare (Ctrl+D) on the grid, then a click on the command's button in the tool bar.
    void click_prepare_button(WSTab* tab, const QString& action_name) {
        TabAction* action = tab->_find_action(action_name);
        QVERIFY2(action && action->toolbar_action, qPrintable(action_name));
        if (!action->toolbar_action->isVisible()) grid_key(tab, Qt::Key_D);
        QVERIFY2(action->toolbar_action->isVisible(), qPrintable(action_name));
        QWidget* button = win->toolbar->widgetForAction(action->toolbar_action);
        QVERIFY2(button, qPrintable(action_name));
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Rename through Ctrl+R: the selected column gets `to` in the "Rename Column" dialog.
    void rename_with_ctrl_r(WSTab* tab, const QString& from, const QString& to) {
        click_header(tab, from);
        on_dialog = [to](QWidget* w) {
            auto* input = qobject_cast<QInputDialog*>(w);
            if (!input) return static_cast<QDialog*>(w)->reject();
            input->setTextValue(to);
            input->accept();
        };
        grid_key(tab, Qt::Key_R);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
    }

    // Filter through Ctrl+F: the expression typed in the filter dialog, then OK.
    void filter_with_ctrl_f(WSTab* tab, const QString& column, const QString& expression) {
        click_header(tab, column);
        on_dialog = [expression](QWidget* w) {
            if (!qobject_cast<FilterDialog*>(w)) return static_cast<QDialog*>(w)->reject();
            child<QTextEdit>(w, "filterTextEdit")->setPlainText(expression);
            press(w, QDialogButtonBox::Ok);
        };
        grid_key(tab, Qt::Key_F);
        QVERIFY(settle(tab));
        on_dialog = nullptr;
    }

    // The save dialog answered with an operation and a path, then OK.
    void answer_save_dialog(SaveMode mode, const QString& path, QStringList* titles = nullptr) {
        on_dialog = [=](QWidget* w) {
            auto* dialog = qobject_cast<SaveDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            if (titles) *titles << dialog->windowTitle();
            child<QComboBox>(w, "operation_combo")->setCurrentIndex(static_cast<int>(mode));
            child<QLineEdit>(w, "output_conn_edit")->setText(path);
            press(w, QDialogButtonBox::Ok);
        };
    }
};

}  // namespace vnt_test
