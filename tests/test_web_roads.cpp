// The web roads of the real main window with the embedded browser present, run as the launcher runs the
// application: the web engine gets the sandbox flag only from the launcher's argument, so Help and Docs open
// in tabs and never end the process, and so does the tutorial. Without
// the embedded browser a worker's notebook goes to the system browser through its tunnel to a real local
// worker, and the box gives the tunnel's address.
#include "main_win_suite.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/app_status.h"
#include "base/signal_hub.h"
#include "frame/app_launcher.h"
#include "frame/tab_deck.h"
#include "dialogs/code_export_dialog.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_tab.h"
#include "base/tree_store_worker.h"
#include "real_worker.h"
#include "sheet/sheet_pane.h"
#include "sheet/sheet_pane_jobs.h"
#include "tabs/browser_tab.h"
#include "ui_ui_code_export_form.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/tunnels.h"

#include <chrono>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#ifdef VNT_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#include <QLineEdit>

namespace {

// Before the application object, as main() does with its arguments: the suite's environment holds no
// sandbox flag of its own, so only the launcher's hand-over can reach the web engine.
struct LauncherArguments {
    LauncherArguments() {
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
        qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
        AppStarter::hand_sandbox_flag_to_web_engine({QStringLiteral("vantora-app"), QStringLiteral("--no-sandbox")});
    }
} launcher_arguments;

}  // namespace

class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void handle(const QUrl& url) { urls << url; }
};

class TestWebRoads : public vnt_test::MainWinSuite {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    vantoracore::CloudNodePtr node;

    WebPageTab* tab_named(const QString& name) const {
        return dynamic_cast<WebPageTab*>(win->tab_deck->get_tab_by_name(name));
    }
    void click_toolbar(QAction* action) {
        QWidget* button = win->toolbar->widgetForAction(action);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    void before_application() override {
        workers.init();
        boxes_must_be_expected = true;
    }

private Q_SLOTS:
    void cleanupTestCase() { workers.stop_all(); }

    void the_launcher_hands_the_flag_over() {
        const QStringList flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(flags, (QStringList{"--disable-gpu", "--no-sandbox"}));
        QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
        // Once is enough: a second hand-over adds nothing, and no flag means nothing is added.
        AppStarter::hand_sandbox_flag_to_web_engine({QStringLiteral("vantora-app"), QStringLiteral("--no-sandbox")});
        AppStarter::hand_sandbox_flag_to_web_engine({QStringLiteral("vantora-app"), QStringLiteral("data.csv")});
        QCOMPARE(QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")), QStringLiteral("--disable-gpu --no-sandbox"));
    }

#ifdef VNT_HAVE_WEBENGINE
    // Help on the toolbar, then Help in the menu: one "Docs" tab in the embedded browser, its page asked
    // for; the process lives on and the window keeps its tabs.
    void help_and_docs_open_in_the_window() {
        BrowserCatcher system_browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &system_browser, "handle");
        const int tabs = win->tab_holder->count();
        click_toolbar(win->action_help);
        QTRY_VERIFY(tab_named(QStringLiteral("Docs")));
        WebPageTab* docs = tab_named(QStringLiteral("Docs"));
        QVERIFY(docs->web_browser_enabled);
        QVERIFY(docs->web_view);
        QCOMPARE(win->tab_holder->currentWidget(), docs->tab_widget.data());
        QSignalSpy loaded(docs->web_view.data(), &QWebEngineView::loadFinished);
        // The site is out of reach here: the page ends in an error page, inside the tab.
        QVERIFY(loaded.wait(vnt_test::ms(60000)) || !loaded.isEmpty());
        QCOMPARE(win->tab_holder->count(), tabs + 1);

        win->tab_holder->setCurrentIndex(0);
        win->action_help_menu->trigger();
        QTRY_COMPARE(win->tab_holder->currentWidget(), docs->tab_widget.data());
        QCOMPARE(win->tab_holder->count(), tabs + 1);
        QVERIFY(system_browser.urls.isEmpty());
        VNT_VERIFY_NO_BOX(watcher->boxes);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // The tutorial takes the documentation's road: Help > Tutorial and the start-up offer's Yes both show one
    // "Tutorial" tab in the embedded browser; the system browser is not asked and no box comes.
    void tutorial_opens_in_the_window() {
        BrowserCatcher system_browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &system_browser, "handle");
        const int tabs = win->tab_holder->count();
        win->action_tutorial_menu->trigger();
        QTRY_VERIFY(tab_named(QStringLiteral("Tutorial")));
        WebPageTab* tutorial = tab_named(QStringLiteral("Tutorial"));
        QVERIFY(tutorial->web_browser_enabled);
        QVERIFY(tutorial->web_view);
        QCOMPARE(win->tab_holder->currentWidget(), tutorial->tab_widget.data());
        QCOMPARE(win->tab_holder->count(), tabs + 1);

        // The offer at start, answered Yes: the same tab again, made current. The window's own start-up stage
        // runs first (a loaded machine may hold it back), so it is not asked twice.
        QTRY_VERIFY(win->start_stage_done);
        win->tab_holder->setCurrentIndex(0);
        watcher->expected = [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Tutorial"); };
        watcher->answer = [](const vnt_test::BoxSeen& b) {
            return b.title == QLatin1String("Tutorial") ? QMessageBox::Yes : QMessageBox::NoButton;
        };
        // Asked now once more, whatever this case meets: the later cases' windows do not offer it again.
        struct AskedNow {
            MainWin* w;
            ~AskedNow() {
                w->app_options->set_last_check_dates__tutorial(
                    std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()));
            }
        } asked_now{win.get()};
        win->app_options->set_last_check_dates__tutorial(AppDateTime{});  // asked long ago: asked again
        win->_ask_to_show_tutorial_startup_blocking();
        QTRY_COMPARE(win->tab_holder->currentWidget(), tutorial->tab_widget.data());
        QCOMPARE(win->tab_holder->count(), tabs + 1);
        VNT_COMPARE_BOX_COUNT(watcher->boxes, 1);
        QCOMPARE(watcher->boxes[0].title, QStringLiteral("Tutorial"));
        QVERIFY(system_browser.urls.isEmpty());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // The worker's notebook page in the window: a notebook, a CSV file and New > Python 3 in Jupyter's tree each
    // open in a new page tab of the window, which the notebook server answers (the service's token reaches it).
    void notebook_page_opens_notebooks_and_files_data() {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QString>("tab_name");
        QTest::addColumn<QString>("path_start");
        QTest::newRow("a notebook") << "a.item_link[href$='Untitled.ipynb']" << "Untitled.ipynb" << "/notebooks/Untitled.ipynb";
        QTest::newRow("a CSV file") << "a.item_link[href$='sales.csv']" << "sales.csv" << "/edit/sales.csv";
        QTest::newRow("New > Python 3") << "#kernel-python3 a" << "" << "/notebooks/Untitled";
    }
    void notebook_page_opens_notebooks_and_files() {
        QFETCH(QString, click);
        QFETCH(QString, tab_name);
        QFETCH(QString, path_start);
        if (!node) node = workers.launch(QStringLiteral("notebook road"));
        QVERIFY(node);
        const QString home = workers.home_of(node);
        {
            QFile nb(home + QStringLiteral("/Untitled.ipynb"));
            QVERIFY(nb.open(QIODevice::WriteOnly));
            nb.write(R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
            QFile csv(home + QStringLiteral("/sales.csv"));
            QVERIFY(csv.open(QIODevice::WriteOnly));
            csv.write("region,amount\nnorth,10\n");
        }
        const QString page_name = node->name + QStringLiteral(" notebook");
        if (ExtSvcTab::pages_of(*node).isEmpty())
            app_status_glbl().signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, page_name, QString(),
                                                                QStringLiteral("jupyter notebook on ") + node->name);
        QTRY_COMPARE(ExtSvcTab::pages_of(*node).size(), 1);
        ExtSvcTab* tree = ExtSvcTab::pages_of(*node).value(0);
        QVERIFY(tree->web_view);
        QTRY_VERIFY2_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")),
                                  qPrintable(tree->page->url().toString()), 120000);
        // The tree is drawn by the page's scripts: ask again until the item is there, then click it.
        // Clicked once: an answer still on its way must not click it again.
        const QString js = QStringLiteral("(function () { if (window.clicked_%2) return true; var e = document.querySelector(\"%1\"); "
                                          "if (!e) return false; window.clicked_%2 = true; e.click(); return true; })()")
                               .arg(click, QString::number(QTest::currentDataTag() ? qHash(QByteArray(QTest::currentDataTag())) : 0));
        if (click.startsWith(QLatin1Char('#')))
            tree->page->runJavaScript(QStringLiteral("document.getElementById('new-dropdown-button').click();"));
        const int before = win->tab_holder->count();
        bool clicked = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                tree->page->runJavaScript(js, [&](const QVariant& v) { clicked = v.toBool(); });
                QTest::qWait(300);
                return clicked;
            }(),
            60000);
        QTRY_COMPARE_WITH_TIMEOUT(win->tab_holder->count(), before + 1, 60000);
        WebPageTab* made = nullptr;
        for (int i = 0; i < win->tab_holder->count() && !made; ++i)
            if (win->tab_holder->widget(i) == win->tab_holder->currentWidget())
                made = tab_named(win->tab_holder->tabText(i));
        QVERIFY(made && made != tree);
        if (!tab_name.isEmpty()) QCOMPARE(made->tab_name(), tab_name);
        QTRY_VERIFY2_WITH_TIMEOUT(made->page->url().path().startsWith(path_start), qPrintable(made->page->url().toString()), 120000);
        QCOMPARE(made->page->url().port(), tree->page->url().port());
        // The notebook server let the page in: its own editor is drawn, not a login or an error page.
        QString title;
        const auto titled = [&] {
            title = made->page->title();
            return title.contains(QStringLiteral("Jupyter"));
        };
        QTRY_VERIFY2_WITH_TIMEOUT(titled(), qPrintable(title), 120000);
        QVERIFY2(!title.contains(QStringLiteral("Log in"), Qt::CaseInsensitive), qPrintable(title));
        if (path_start.startsWith(QLatin1String("/notebooks"))) {
            // Its kernel's channels connect: the WebSocket carries the token too, with no login cookie.
            bool connected = false;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    made->page->runJavaScript(QStringLiteral("!!(window.Jupyter && Jupyter.notebook && Jupyter.notebook.kernel && "
                                                             "Jupyter.notebook.kernel.is_connected())"),
                                              [&](const QVariant& v) { connected = v.toBool(); });
                    QTest::qWait(300);
                    return connected;
                }(),
                120000);
        }
        QCOMPARE(tree->page->url().path().startsWith(QStringLiteral("/tree")), true);
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // Terminate from the workers tab, answered Yes, closes every page of the worker: its notebook page and the
    // pages that page's tree opened (a notebook, New > Python 3), none left reconnecting to a worker that is gone.
    void terminate_closes_every_page_of_the_worker() {
        vantoracore::CloudNodePtr doomed = workers.launch(QStringLiteral("terminated road"));
        QVERIFY(doomed);
        {
            QFile nb(workers.home_of(doomed) + QStringLiteral("/Kept.ipynb"));
            QVERIFY(nb.open(QIODevice::WriteOnly));
            nb.write(R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
        }
        app_status_glbl().signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), doomed, doomed->name + QStringLiteral(" notebook"),
                                                            QString(), QStringLiteral("jupyter notebook on ") + doomed->name);
        QTRY_COMPARE(ExtSvcTab::pages_of(*doomed).size(), 1);
        ExtSvcTab* tree = ExtSvcTab::pages_of(*doomed).value(0);
        QTRY_VERIFY2_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")), qPrintable(tree->page->url().toString()), 120000);
        // Each window is asked for once its element is drawn, then the case waits for its tab.
        const auto open_window = [&](const QString& selector, const QString& flag, bool from_new_menu) {
            const int before = win->tab_holder->count();
            if (from_new_menu) tree->page->runJavaScript(QStringLiteral("document.getElementById('new-dropdown-button').click();"));
            const QString js = QStringLiteral("(function () { if (window.%2) return true; var e = document.querySelector(\"%1\"); "
                                              "if (!e) return false; window.%2 = true; e.click(); return true; })()")
                                   .arg(selector, flag);
            bool clicked = false;
            const bool done = QTest::qWaitFor([&] {
                tree->page->runJavaScript(js, [&](const QVariant& v) { clicked = v.toBool(); });
                QTest::qWait(300);
                return clicked;
            }, vnt_test::ms(60000));
            return done && QTest::qWaitFor([&] { return win->tab_holder->count() == before + 1; }, vnt_test::ms(60000));
        };
        QVERIFY(open_window(QStringLiteral("a.item_link[href$='Kept.ipynb']"), QStringLiteral("vnt_kept"), false));
        QVERIFY(open_window(QStringLiteral("#kernel-python3 a"), QStringLiteral("vnt_new"), true));
        const QList<WebPageTab*> pages = WebPageTab::worker_pages_of(*doomed);
        QCOMPARE(pages.size(), 3);
        QCOMPARE(pages.value(0), static_cast<WebPageTab*>(tree));
        QList<QPointer<QWidget>> shown;
        for (WebPageTab* page : pages) shown << page->tab_widget.data();
        QTRY_VERIFY_WITH_TIMEOUT(pages[1]->page->url().path().startsWith(QStringLiteral("/notebooks/Kept.ipynb")), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(pages[2]->page->url().path().startsWith(QStringLiteral("/notebooks/Untitled")), 120000);

        // The workers tab on the local region, the worker's row chosen, Terminate answered Yes.
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        win->tab_deck->on_cloud();
        auto* workers_tab = dynamic_cast<CloudTab*>(win->tab_deck->single_worker_tab);
        QVERIFY(workers_tab);
        const QString region_key = vantoracore::local_region()->hash_key();
        QTRY_VERIFY_WITH_TIMEOUT(workers_tab->cloud_region_combo->findData(region_key) >= 0, 30000);
        workers_tab->cloud_region_combo->setCurrentIndex(workers_tab->cloud_region_combo->findData(region_key));
        int row = -1;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QAbstractItemModel* model = workers_tab->nodes_tree_view->model();
                for (int r = 0; model && r < model->rowCount(); ++r)
                    if (model->index(r, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME).data().toString() == doomed->name) row = r;
                if (row < 0) workers_tab->_find_action(QStringLiteral("reload"))->toolbar_action->trigger();
                return row >= 0;
            }(),
            60000);
        workers_tab->nodes_tree_view->setCurrentIndex(workers_tab->nodes_tree_view->model()->index(row, VNTCloudNodeTreeModel::COLUMN_INDEX_NAME));
        QString asked;
        watcher->expected = [](const vnt_test::BoxSeen& b) { return b.title == QLatin1String("Terminating Ruzid Ivedur"); };
        watcher->answer = [&](const vnt_test::BoxSeen& b) {
            if (b.title == QLatin1String("Terminating Ruzid Ivedur")) {
                asked = b.text;
                return QMessageBox::Yes;
            }
            return QMessageBox::NoButton;
        };
        workers_tab->_find_action(QStringLiteral("terminate"))->toolbar_action->trigger();
        QTRY_VERIFY(!asked.isEmpty());
        watcher->answer = nullptr;
        // Every page went with the worker, the notebooks its tree opened too.
        QTRY_VERIFY_WITH_TIMEOUT(WebPageTab::worker_pages_of(*doomed).isEmpty(), 30000);
        for (const QPointer<QWidget>& w : shown) QVERIFY(!w || win->tab_holder->indexOf(w) < 0);
        QTRY_VERIFY_WITH_TIMEOUT(!vnt_test::WorkerFixture::process_alive(vnt_test::WorkerFixture::agent_pid(doomed)), 60000);
        // The fleet's listings after the end bring no page back.
        QTest::qWait(vnt_test::ms(1500));
        QVERIFY(WebPageTab::worker_pages_of(*doomed).isEmpty());
        for (const QPointer<QWidget>& w : shown) QVERIFY(!w || win->tab_holder->indexOf(w) < 0);
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // The notebook page holds Jupyter's login cookie (its kernels' WebSockets need it). Another local program
    // that a page reaches, by a request of the notebook page or by an address opened in another page, is sent
    // no cookie of the tunnel's, while the notebook page itself goes on working.
    void another_local_port_gets_no_tunnel_cookie() {
        if (!node) node = workers.launch(QStringLiteral("notebook road"));
        QVERIFY(node);
        if (ExtSvcTab::pages_of(*node).isEmpty())
            app_status_glbl().signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, node->name + QStringLiteral(" notebook"),
                                                                QString(), QStringLiteral("jupyter notebook on ") + node->name);
        QTRY_COMPARE(ExtSvcTab::pages_of(*node).size(), 1);
        ExtSvcTab* tree = ExtSvcTab::pages_of(*node).value(0);
        QVERIFY(tree && tree->page);
        QTRY_VERIFY_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")), 120000);
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        QByteArray heard;
        int requests = 0;
        connect(&probe, &QTcpServer::newConnection, &probe, [&] {
            while (QTcpSocket* c = probe.nextPendingConnection()) {
                connect(c, &QTcpSocket::readyRead, c, [&, c] {
                    const QByteArray got = c->readAll();
                    heard += got;
                    if (got.contains("\r\n\r\n")) {
                        ++requests;
                        c->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
                        c->disconnectFromHost();
                    }
                });
            }
        });
        const QString address = QStringLiteral("http://127.0.0.1:%1/probe").arg(probe.serverPort());
        tree->page->runJavaScript(QStringLiteral("fetch('%1', {credentials: 'include', mode: 'no-cors'});").arg(address));
        QTRY_VERIFY_WITH_TIMEOUT(requests >= 1, 30000);
        QWebEnginePage other(tree->page->profile());
        other.load(QUrl(address + QStringLiteral("?page")));
        QTRY_VERIFY_WITH_TIMEOUT(requests >= 2, 30000);
        QVERIFY2(!heard.contains("username-"), heard.constData());
        QVERIFY2(!heard.toLower().contains("cookie:"), heard.constData());
        // The notebook page still reaches its server with its cookie: its own request answers.
        bool answered = false;
        tree->page->runJavaScript(QStringLiteral("fetch('/api/contents/').then(function (r) { window.vnt_probe = r.status; });"));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                tree->page->runJavaScript(QStringLiteral("window.vnt_probe === 200"), [&](const QVariant& v) { answered = v.toBool(); });
                QTest::qWait(200);
                return answered;
            }(),
            30000);
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // Two uploads of one name in the notebook page's tree, in pieces (a large file): the server takes the one
    // whose first piece came first and refuses the other while it arrives. The refused one says why on the page
    // and leaves no row at "Uploading" or a percentage; the name holds the whole of the one taken, nothing mixed
    // and nothing deleted.
    void refused_upload_says_why_on_the_page() {
        if (!node) node = workers.launch(QStringLiteral("notebook road"));
        QVERIFY(node);
        const QString target = workers.home_of(node) + QStringLiteral("/twice.bin");
        QFile::remove(target);
        app_status_glbl().signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, node->name + QStringLiteral(" notebook"),
                                                            QString(), QStringLiteral("jupyter notebook on ") + node->name);
        QTRY_COMPARE(ExtSvcTab::pages_of(*node).size(), 1);
        ExtSvcTab* tree = ExtSvcTab::pages_of(*node).value(0);
        QVERIFY(tree && tree->page);
        const auto page_state = [&](const QString& js) {
            QVariant value;
            bool answered = false;
            tree->page->runJavaScript(js, [&](const QVariant& v) {
                value = v;
                answered = true;
            });
            vnt_test::wait_for([&] { return answered; }, vnt_test::ms(30000), QStringLiteral("the page's answer to ") + js);
            return answered ? value.toString() : QStringLiteral("(no answer)");
        };
        // The page is ready once its list is there and the server's custom script has taken the uploads over.
        QTRY_COMPARE_WITH_TIMEOUT(page_state(QStringLiteral("String(!!(window.Jupyter && Jupyter.notebook_list && window.$ && $('#notebook_list').length"
                                                             " && Jupyter.notebook_list.contents && Jupyter.notebook_list.contents.vnt_upload_guard))")),
                                  QStringLiteral("true"), 120000);
        // Two files of 20 MiB (three pieces each), one of "A"s and one of "B"s, by the page's own large-file rows.
        QCOMPARE(page_state(QStringLiteral(
                     "(function () { var list = Jupyter.notebook_list;"
                     " [65, 66].forEach(function (b) { var bytes = new Uint8Array(20 * 1024 * 1024); bytes.fill(b);"
                     "   list.add_large_file_upload_button(new File([bytes], 'twice.bin')); });"
                     " var buttons = $('.list_item.new-file .upload_button'); buttons.each(function () { $(this).click(); });"
                     " return String(buttons.length); })()")),
                 QStringLiteral("2"));
        // The refusal, in the page's words: a dialog with the server's reason.
        QString told;
        QTRY_VERIFY2_WITH_TIMEOUT((told = page_state(QStringLiteral("$('.modal:visible .modal-body').text()"))).contains(QStringLiteral("Nothing of twice.bin was saved")),
                                  qPrintable(told), 120000);
        QVERIFY2(told.contains(QStringLiteral("another upload of this name is arriving")), qPrintable(told));
        // No row stays behind at "Uploading" or a percentage: the one taken ends as the file's row.
        QString rows;
        QTRY_VERIFY2_WITH_TIMEOUT((rows = page_state(QStringLiteral("$('.list_item.new-file').map(function () { return $(this).text(); }).get().join(' | ')"))).isEmpty(),
                                  qPrintable(rows), 120000);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(target).size() == 20 * 1024 * 1024, 60000);
        QFile got(target);
        QVERIFY(got.open(QIODevice::ReadOnly));
        const QByteArray bytes = got.readAll();
        QVERIFY(bytes == QByteArray(bytes.size(), 'A') || bytes == QByteArray(bytes.size(), 'B'));
        VNT_VERIFY_NO_BOX(watcher->boxes);
    }
#endif

#ifdef VNT_HAVE_WEBENGINE
    // Deploy with "View code after export" (the default) on a worksheet of the worker: a notebook tab for the
    // export's folder and one for the workflow's copy of its DAG start together, while another program holds the
    // notebook's default port. Each shows its page through the service's one live tunnel, not the browser's
    // error page of a port nothing listens on; Reload of a page keeps it there.
    void deploy_code_tabs_show_their_pages() {
        if (!node) node = workers.launch(QStringLiteral("notebook road"));
        QVERIFY(node);
        QTcpServer holder;  // the tunnel takes another port, as beside a notebook server of the user's own
        holder.listen(QHostAddress::LocalHost, quint16(vantoracore::TCPTunnelManager::get_default_port(QStringLiteral("jupyter_lab"))));
        worker_fleet_glbl().set_region_list({vantoracore::local_region()});
        const QString path = vnt_test::put_worker_csv(node, QByteArrayLiteral("id,v\n1,2\n3,4\n"));
        QVERIFY(!path.isEmpty());
        std::unique_ptr<Tab> made = win->tab_deck->create_sheet_pane(std::make_shared<vantoracore::NodeFileConnConf>(path),
                                                                     QStringLiteral("deployed"), node, nullptr, std::nullopt);
        auto* sheet = dynamic_cast<WSTab*>(made.get());
        QVERIFY(sheet && sheet->open());
        win->tab_deck->add_tab(made.release());
        QVERIFY(vnt_test::SheetHarness::wait_loaded(sheet, 60000));

        const QList<ExtSvcTab*> before = ExtSvcTab::pages_of(*node);
        watcher->expected = [](const vnt_test::BoxSeen&) { return true; };  // the export's own result may come
        on_dialog = [](QWidget* w) {
            auto* dialog = qobject_cast<CodeExportDialog*>(w);
            if (!dialog) return static_cast<QDialog*>(w)->reject();
            QVERIFY(dialog->ui->view_exported_code_check->isChecked());
            dialog->ui->export_name_edit->setText(QStringLiteral("deploy_pages"));
            dialog->accept();
        };
        TabAction* deploy = sheet->_find_action(QStringLiteral("export_code"));
        QVERIFY(deploy && deploy->toolbar_action);
        deploy->toolbar_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(sheet->export_code_thread && sheet->export_code_thread->isFinished(), 120000);
        QVERIFY2(sheet->export_code_thread->op_result.success, qPrintable(sheet->export_code_thread->errors));

        QList<ExtSvcTab*> notebooks;
        const auto count_notebooks = [&] {
            notebooks.clear();
            for (ExtSvcTab* page : ExtSvcTab::pages_of(*node))
                if (!before.contains(page) && page->svc_name == QLatin1String("jupyter_lab")) notebooks << page;
            return notebooks.size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(count_notebooks(), 2, 60000);
        // Each tab's tunnel job has ended and its page has been given its address.
        for (ExtSvcTab* page : notebooks)
            QTRY_VERIFY_WITH_TIMEOUT(page->create_tunnel_for_ext_svc_thread && page->create_tunnel_for_ext_svc_thread->isFinished() &&
                                         page->page->url().port() > 0,
                                     120000);
        const std::optional<int> live =
            app_status_glbl().tcp_tunnel_manager->tunnel_port(node->instance_id, QStringLiteral("jupyter_lab"));
        QVERIFY(live);
        const auto shows_its_page = [](ExtSvcTab* page) {
            QString title;
            const bool shown = QTest::qWaitFor([&] { return (title = page->page->title()).contains(QStringLiteral("Jupyter")); },
                                               vnt_test::ms(60000));
            return shown ? QString() : page->tab_name() + QStringLiteral(" shows \"") + title + QStringLiteral("\" at ") +
                                           page->page->url().toString(QUrl::RemoveQuery);
        };
        for (ExtSvcTab* page : notebooks) {
            QCOMPARE(page->page->url().port(), *live);
            const QString wrong = shows_its_page(page);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        // Reload from the tab's menu: the page comes back, through the same tunnel.
        ExtSvcTab* first = notebooks.first();
        win->tab_holder->setCurrentWidget(first->tab_widget);
        QSignalSpy loaded(first->web_view.data(), &QWebEngineView::loadFinished);
        TabAction* reload = first->_find_action(QStringLiteral("reload"));
        QVERIFY(reload && reload->popup_action);
        reload->popup_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
        QVERIFY(loaded.last().value(0).toBool());
        QCOMPARE(first->page->url().port(), *live);
        const QString wrong = shows_its_page(first);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        // Its tunnel gone (closed, or made again on another port): Reload gets the service again instead of
        // reloading an address nothing answers.
        app_status_glbl().tcp_tunnel_manager->disconnect_all_tcp_tunnels(node->instance_id);
        loaded.clear();
        reload->popup_action->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && loaded.last().value(0).toBool(), 120000);
        const std::optional<int> again =
            app_status_glbl().tcp_tunnel_manager->tunnel_port(node->instance_id, QStringLiteral("jupyter_lab"));
        QVERIFY(again);
        QCOMPARE(first->page->url().port(), *again);
        const QString after = shows_its_page(first);
        QVERIFY2(after.isEmpty(), qPrintable(after));
        QVERIFY(watcher->boxes.size() <= 1);  // at most the export's own result
    }
#endif

    // Notebook on a worker without the embedded browser (VNT_NO_WEBENGINE=1), as the worker's popup asks it: the
    // tunnel is made, the address goes to the system browser with the service's token, and no tab stays. The
    // box never claims a success it cannot see: it names the tunnel's address (the one the browser was given,
    // token aside), which answers, and says so as a failure when no browser took it.
    void notebook_without_embedded_browser_data() {
        QTest::addColumn<bool>("browser");
        QTest::newRow("a browser takes the address") << true;
        QTest::newRow("no browser") << false;
    }
    void notebook_without_embedded_browser() {
        QFETCH(bool, browser);
        qputenv("VNT_NO_WEBENGINE", "1");
        struct Unset {
            ~Unset() { qunsetenv("VNT_NO_WEBENGINE"); }
        } unset;
        if (!node) node = workers.launch(QStringLiteral("notebook road"));
        QVERIFY(node);
        BrowserCatcher system_browser;
        if (browser) QDesktopServices::setUrlHandler(QStringLiteral("http"), &system_browser, "handle");
        const int tabs = win->tab_holder->count();
        watcher->expected = [](const vnt_test::BoxSeen& b) { return b.text.contains(QStringLiteral("127.0.0.1")); };
        app_status_glbl().signals->on_open_ext_svc_web_page(QStringLiteral("jupyter_lab"), node, node->name + QStringLiteral(" notebook"),
                                                            QString(), QStringLiteral("jupyter notebook on ") + node->name);
        QTRY_COMPARE_WITH_TIMEOUT(watcher->boxes.size(), 1, 120000);
        if (browser) QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        const QString text = watcher->boxes[0].text;
        QVERIFY2(!text.contains(QStringLiteral("Success")), qPrintable(text));
        const QRegularExpressionMatch shown = QRegularExpression(QStringLiteral("http://127\\.0\\.0\\.1:(\\d+)/\\S*")).match(text);
        QVERIFY2(shown.hasMatch(), qPrintable(text));
        QVERIFY2(!shown.captured(0).contains(QStringLiteral("token")), qPrintable(text));
        const int port = shown.captured(1).toInt();
        if (browser) {
            QCOMPARE(system_browser.urls.size(), 1);
            const QUrl given = system_browser.urls[0];
            QCOMPARE(given.port(), port);
            QVERIFY(QUrlQuery(given).hasQueryItem(QStringLiteral("token")));
            QVERIFY2(text.startsWith(QStringLiteral("Opening in your browser")), qPrintable(text));
        } else {
            QVERIFY(system_browser.urls.isEmpty());
            QVERIFY2(text.startsWith(QStringLiteral("Could not open ")), qPrintable(text));
        }
        // The address is the tunnel's: something listens there.
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
        QVERIFY2(socket.waitForConnected(vnt_test::ms(10000)), qPrintable(socket.errorString()));
        QTRY_COMPARE(win->tab_holder->count(), tabs);
    }
};

VNT_TEST_MAIN(TestWebRoads)
#include "test_web_roads.moc"
#include "moc_main_win_suite.cpp"
