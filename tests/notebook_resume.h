#pragma once
// A worker's notebook in the real window through a Resume after its agent died: the notebook's own tab (its tree,
// opened as the user opens it) and a notebook opened from the tree as a window, its kernel connected. Each page
// carries a mark that only a page loaded anew lacks. After the Resume the notebook service answers through the
// page's tunnel again, both pages are loaded anew at their address and the notebook's kernel connects, instead of
// "Connecting to kernel" to a service nobody started again.
#include "test_common.h"

#include "base/app_status.h"
#include "base/tree_store_worker.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_tab.h"
#include "frame/main_frame.h"
#include "frame/tab_deck.h"
#include "tabs/browser_tab.h"

#include "vantoracore/cloud.h"
#include "vantoracore/tunnels.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QTreeView>
#include <QTabWidget>
#include <QTcpSocket>
#include <QWebEnginePage>

#include <algorithm>

namespace vnt_test {

// The workers tab on `region`, as the user picks it in its region chooser.
inline CloudTab* workers_tab_on(MainWin* win, const vantoracore::CloudRegionPtr& region) {
    win->tab_deck->on_cloud();
    auto* tab = dynamic_cast<CloudTab*>(win->tab_deck->single_worker_tab);
    if (tab && region) tab->cloud_region_combo->setCurrentIndex(tab->cloud_region_combo->findData(region->hash_key()));
    return tab;
}
inline int worker_row(CloudTab* tab, const QString& name) {
    QAbstractItemModel* model = tab->nodes_tree_view->model();
    for (int row = 0; model && row < model->rowCount(); ++row)
        if (model->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == name) return row;
    return -1;
}
inline QString worker_cell(CloudTab* tab, const QString& name, int column) {
    const int row = worker_row(tab, name);
    return row < 0 ? QString() : tab->nodes_tree_view->model()->index(row, column).data().toString();
}
// The worker's row selected and the tool bar's `action` ("start" is Resume) pressed.
inline bool act_on_worker(CloudTab* tab, const QString& name, const QString& action) {
    const int row = worker_row(tab, name);
    if (row < 0) return false;
    tab->nodes_tree_view->setCurrentIndex(tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME));
    tab->_find_action(action)->toolbar_action->trigger();
    return true;
}

class NotebookPages {
public:
    // What the page's script gives back, as text; "(no answer within N s)" when it gives nothing within 30 s.
    static QString answer(WebPageTab* tab, const QString& js) {
        if (!tab || !tab->page) return QStringLiteral("(no page)");
        QVariant value;
        bool answered = false;
        tab->page->runJavaScript(js, [&](const QVariant& v) {
            value = v;
            answered = true;
        });
        const int bound = ms(30000);
        QDeadlineTimer limit(bound);
        while (!answered && !limit.hasExpired()) QTest::qWait(20);
        return answered ? value.toString() : QStringLiteral("(no answer within ") + vnt_test::seconds(bound) + QLatin1Char(')');
    }
    static bool kernel_connected(WebPageTab* tab) {
        return answer(tab, QStringLiteral("String(!!(window.Jupyter && Jupyter.notebook && Jupyter.notebook.kernel && "
                                          "Jupyter.notebook.kernel.is_connected()))")) == QLatin1String("true");
    }
    // The status of GET `path` on the page's own port with the notebook service's token: the service itself.
    // 0 when no status line came within 20 s (the tunnel holds a request while its service is gone).
    static int service_status(int port, const vantoracore::CloudNode& node, const QByteArray& path = "/api/contents/") {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        QDeadlineTimer limit(ms(20000));
        if (!s.waitForConnected(int(limit.remainingTime()))) return 0;
        s.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vantora-Token: " +
                vantoracore::TCPTunnel::service_token(QStringLiteral("jupyter_lab"), node) + "\r\nConnection: close\r\n\r\n");
        QByteArray head;
        while (head.size() < 12 && !limit.hasExpired() && s.state() == QAbstractSocket::ConnectedState)
            if (s.waitForReadyRead(int(std::max<qint64>(1, limit.remainingTime())))) head += s.readAll();
        head += s.readAll();
        s.abort();
        return head.startsWith("HTTP/1.") ? head.mid(9, 3).toInt() : 0;
    }

    // Opens the worker's notebook from the fleet, then `notebook_path` (a file of the worker's home, relative to
    // it) from the tree as a window; false (with `why`) unless both show, the kernel connected and marked.
    bool open(MainWin* win, const vantoracore::CloudNodePtr& node, const QString& notebook_path) {
        m_win = win;
        m_node = node;
        const int before = win->tab_holder->count();
        worker_fleet_glbl().notebook_node(node);
        if (!QTest::qWaitFor([&] { return win->tab_holder->count() > before; }, ms(30000))) return fail("no notebook tab");
        for (Tab* t : win->tab_deck->tab_list)
            if (auto* page = dynamic_cast<ExtSvcTab*>(t); page && page->node && page->node->instance_id == node->instance_id)
                tree = page;
        if (!tree) return fail("the notebook tab is not the worker's");
        if (!QTest::qWaitFor([&] { return tree->page && tree->page->url().path().startsWith(QStringLiteral("/tree")); }, ms(120000)))
            return fail("the tree did not show: " + (tree->page ? tree->page->url().toString() : QString()));
        const int with_tree = win->tab_holder->count();
        tree->page->runJavaScript(QStringLiteral("window.open('/notebooks/%1', '_blank');").arg(notebook_path));
        if (!QTest::qWaitFor([&] { return win->tab_holder->count() == with_tree + 1; }, ms(60000))) return fail("no window tab");
        const QString name = notebook_path.section(QLatin1Char('/'), -1);
        notebook = dynamic_cast<WebPageTab*>(win->tab_deck->get_tab_by_name(name));
        if (!notebook) return fail("no tab named " + name);
        if (!QTest::qWaitFor([&] { return kernel_connected(notebook); }, ms(120000))) return fail("the kernel did not connect");
        if (!mark()) return fail("the pages could not be marked");
        port = notebook->page->url().port();
        return true;
    }
    bool mark() {
        return answer(tree, QStringLiteral("window.before_resume = 'set'; window.before_resume;")) == QLatin1String("set") &&
               answer(notebook, QStringLiteral("window.before_resume = 'set'; window.before_resume;")) == QLatin1String("set");
    }
    static bool loaded_anew(WebPageTab* tab) {
        return answer(tab, QStringLiteral("String(window.before_resume)")) == QLatin1String("undefined");
    }
    // After the Resume: the service answers on the page's port, both pages were loaded anew at their addresses
    // and the notebook's kernel is connected again. Empty when so; otherwise what is not.
    QString back_again() {
        if (!QTest::qWaitFor([&] { return service_status(port, *m_node) == 200; }, ms(120000)))
            return QStringLiteral("the notebook service does not answer on port %1").arg(port);
        if (!QTest::qWaitFor([&] { return loaded_anew(tree) && loaded_anew(notebook); }, ms(120000)))
            return QStringLiteral("the pages were not loaded anew (tree %1, notebook %2)")
                .arg(answer(tree, QStringLiteral("String(window.before_resume)")),
                     answer(notebook, QStringLiteral("String(window.before_resume)")));
        if (!QTest::qWaitFor([&] { return kernel_connected(notebook); }, ms(120000)))
            return QStringLiteral("the notebook's kernel did not connect again: ") +
                   answer(notebook, QStringLiteral("String(document.getElementById('notification_kernel') && "
                                                   "document.getElementById('notification_kernel').textContent)"));
        if (notebook->page->url().port() != port || !notebook->page->url().path().startsWith(QStringLiteral("/notebooks/")))
            return QStringLiteral("the notebook moved to ") + notebook->page->url().toString();
        if (!tree->page->url().path().startsWith(QStringLiteral("/tree")))
            return QStringLiteral("the tree moved to ") + tree->page->url().toString();
        return {};
    }

    ExtSvcTab* tree = nullptr;
    WebPageTab* notebook = nullptr;
    int port = 0;
    QString why;

private:
    bool fail(const QString& text) {
        why = text;
        return false;
    }
    MainWin* m_win = nullptr;
    vantoracore::CloudNodePtr m_node;
};

}  // namespace vnt_test
