#pragma once
// What worksheet tab suites share: a message-box watcher that answers boxes as they appear, and a harness
// that builds tabs as the deck builds them inside the tab fixture window.
#include "tab_fixture.h"
#include "test_common.h"

#include "frame/tab_kinds.h"
#include "sheet/sheet_pane.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/dataframe.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QTabWidget>
#include <QTest>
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

private:
    static QString fixture_path(const QString& name) { return vnt_test::fixture(name); }
};

}  // namespace vnt_test
