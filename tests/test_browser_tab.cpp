// Web page tabs on the real embedded browser (offscreen), against a loopback HTTP responder made here.
#include "box_log.h"
#include "file_dialog_answer.h"
#include "special_files.h"
#include "tab_fixture.h"
#include "test_common.h"
#include "worker_fixture.h"

#include "base/app_options.h"
#include "base/app_status.h"
#include "base/asset_bundle.h"
#include "base/signal_hub.h"
#include "fleet/worker_fleet.h"
#include "frame/tab_deck.h"
#include "tabs/browser_tab.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/k8s.h"
#include "vantoracore/tunnels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QDeadlineTimer>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <mutex>

namespace {

// WebEngine needs shared GL contexts, set before the application object that the shared main makes.
const bool g_share_contexts = [] {
    // The lambda runs while the file's globals are initialised, before main is entered, and
    // setAttribute is static, so it needs no application object yet.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return true;
}();

// One HTTP/1.1 answer per connection; records each request's path and Authorization header.
class Responder : public QObject {
public:
    // An aggregate that the tests fill by position, as body, content type and extra headers, so
    // the order of the fields matters. The two counters come last and are mostly set by name
    // afterwards.
    struct Route {
        QByteArray body;
        QByteArray content_type = "text/html";
        // Pasted into the reply head just before the blank line that ends it, so each header given
        // here must carry its own closing CRLF.
        QByteArray extra_headers;
        int rest_after_ms = 0;  // more than 0: half the body now, the rest that much later
        int unanswered = 0;     // this many requests are read and their connection closed, unanswered
    };
    // One entry for each request read. The path is the request target as it came, with its query
    // and its percent encoding, and the authorization is empty when the header was absent.
    struct Seen {
        QString path;
        QString authorization;
    };

    Responder() {
        // No port is given, so the system picks a free one and several responders can live in one
        // test. Each then counts as an origin of its own, because the port is part of an origin.
        server.listen(QHostAddress::LocalHost);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting connections, so the loop
            // takes them until none is left.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                // A request may arrive in pieces. The buffer is shared by the successive readyRead
                // calls of one socket and lives as long as the connected lambda that holds it.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    // The answer waits for the blank line that ends the headers. The method and a
                    // request body play no part in it.
                    if (!buffer->contains("\r\n\r\n")) return;
                    answer(socket, *buffer);
                });
                // The signal comes from the socket itself, so the socket is deleted later, from
                // the event loop, and not inside its own signal.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const QString& path) const {
        // The path must start with a slash and already be encoded. It is put in last on purpose of
        // the markers: in "/a%20b" a later arg call would take %20 for a place marker, while here
        // no further arg call follows.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(path);
    }
    // Compares the whole request target, so "/?again" and "/" are counted apart although one route
    // answers both.
    QList<Seen> seen_for(const QString& path) const {
        QList<Seen> out;
        for (const Seen& s : seen)
            if (s.path == path) out << s;
        return out;
    }

    // Open to the tests because a tunnel to this responder needs the bare port number, not an
    // address.
    QTcpServer server;
    // Keyed by the path without its query but still percent-encoded, as in "/a%20b". A path with
    // no entry gets a 404.
    QHash<QString, Route> routes;
    QList<Seen> seen;

private:
    // Parses the request head, records the request, then picks one of four endings: a 404, a
    // connection closed without a word, a reply in two halves, or a whole reply. The recording
    // comes first, so the tests can count requests whatever became of them.
    void answer(QTcpSocket* socket, const QByteArray& request) {
        // Splitting at the line feed leaves the carriage return on each line, which the trimmed
        // calls below take off.
        const QList<QByteArray> lines = request.left(request.indexOf("\r\n\r\n")).split('\n');
        // For "GET /x HTTP/1.1" the second word, "/x", is the path. The value calls give an empty
        // array for a missing line or word, so a malformed request ends as a 404 and not in an
        // index assertion.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        Seen s;
        s.path = QString::fromUtf8(first.value(1));
        for (const QByteArray& line : lines.mid(1)) {
            // The first colon ends the header's name, so colons inside the value stay in it. The
            // name is compared in lower case because header names have no fixed case.
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == "authorization")
                s.authorization = QString::fromUtf8(line.mid(colon + 1).trimmed());
        }
        // Stands before the route lookup, so a request that is then left unanswered still counts.
        // A route with unanswered set to 1 shows two requests once the second has been served.
        seen << s;
        // Drops the query for the lookup: "/files/f.csv?download=1" finds the route
        // "/files/f.csv".
        const QString route_key = s.path.section(QLatin1Char('?'), 0, 0);
        QByteArray reply;
        if (!routes.contains(route_key)) {
            reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            socket->write(reply);
            socket->disconnectFromHost();
            return;
        }
        if (routes[route_key].unanswered > 0) {  // as a service that went while the request came
            // Counts down in the stored route itself, so with 1 the first request is dropped and
            // the next one is answered.
            --routes[route_key].unanswered;
            socket->disconnectFromHost();
            return;
        }
        const Route& r = routes[route_key];
        // The full length is announced even when half of the body follows later, so the browser
        // goes on waiting for the rest instead of taking the half for the whole.
        const qsizetype length = r.body.size();
        // With no-store a repeated load has to come back to this server and show up in seen.
        // Connection: close matches the one answer per connection.
        reply = "HTTP/1.1 200 OK\r\nContent-Type: " + r.content_type + "\r\nContent-Length: " +
                QByteArray::number(length) + "\r\nCache-Control: no-store\r\nConnection: close\r\n" + r.extra_headers +
                "\r\n";
        if (r.rest_after_ms > 0) {
            // Copied out of the route, because the timer below runs after this call has returned
            // and must not depend on a reference into the hash. A body of 9 bytes is sent as 4 now
            // and 5 later.
            const QByteArray rest = r.body.mid(length / 2);
            socket->write(reply + r.body.left(length / 2));
            // The browser may drop the connection before the timer fires, and the socket then
            // deletes itself. The guarded pointer turns null in that case.
            QPointer<QTcpSocket> later(socket);
            // With the responder as context object, a timer still pending when the responder is
            // destroyed does not fire.
            QTimer::singleShot(r.rest_after_ms, this, [this, later, rest] {
                // Set before the check of the socket, so it tells that the delay is over, not that
                // the second half was delivered.
                rest_sent = true;
                if (!later) return;
                later->write(rest);
                later->disconnectFromHost();
            });
            return;
        }
        socket->write(reply + r.body);
        socket->disconnectFromHost();
    }

public:
    // Lets a test prove that something happened while a slow reply was still half sent: it must
    // find this false at that moment.
    bool rest_sent = false;
};

// Receives what the system browser would have opened.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    // The handler is registered by the name of the slot and called through the meta object, so
    // handle must stay a slot with that name and a single URL argument.
    BrowserCatcher() {
        for (const char* scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "handle");
    }
    ~BrowserCatcher() override {
        // The handlers belong to the whole process, keyed by scheme. Taking them off here keeps a
        // later call from reaching a destroyed catcher, and it also means that two catchers must
        // not overlap.
        for (const char* scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // In the order of opening, so the tests compare whole lists and notice an extra address as
    // well as a missing one.
    QList<QUrl> urls;
public Q_SLOTS:
    void handle(const QUrl& url) { urls << url; }
};

// A cluster worker whose console token is cached under a test account.
vantoracore::CloudNodePtr cluster_node(const QString& token) {
    vantoracore::K8sConfig config;
    // Host and mail together are what the token is cached under. The token test passes the same
    // pair again to exchange the token behind a tab that is already showing a page.
    config.host_url = QStringLiteral("http://127.0.0.1:9/console");
    config.email = QStringLiteral("tester@example.invalid");
    vantoracore::set_cached_k8s_access_token(config.host_url, config.email, token);
    auto node = std::make_shared<vantoracore::CloudNode>();
    node->name = QStringLiteral("wn-1");
    node->instance_id = QStringLiteral("wn-1");
    node->is_k8s = true;
    // The region carries the same config under which the token was cached, which ties this node to
    // its token.
    node->region = std::make_shared<vantoracore::K8sRegion>(config, QStringLiteral("cluster"));
    return node;
}

// The fleet as a page tab reads it: the workers of a region, each ready or not, announced by the test.
class ReadinessFleet : public WorkerFleetOps {
public:
    // Handed out for any region asked for, so a test changes what the fleet reports by changing
    // this list or the nodes it points to. Nothing is announced by that alone: the test raises
    // on_cloud_nodes_changed itself.
    QList<vantoracore::CloudNodePtr> nodes;
    QList<vantoracore::CloudRegionPtr> get_region_list(bool) override { return {}; }
    QList<vantoracore::CloudNodePtr> get_node_list(const vantoracore::CloudRegionPtr&) const override { return nodes; }
    vantoracore::CloudRegionPtr get_preferred_region() override { return nullptr; }
    // Does nothing, so a launch requested through this fleet opens no dialog and starts no worker.
    void launch_with_dialog(const vantoracore::CloudRegionPtr&, std::optional<QString>, std::optional<QString>) override {}
};

// What the pages' scripts log to their console (the engine logs it in the "js" category), while it lives.
class PageConsole {
public:
    PageConsole() {
        // Set before the handler is installed, because a message may arrive as soon as it is.
        // There is one such pointer for the process, so one console may live at a time.
        s_current = this;
        m_previous = qInstallMessageHandler(&PageConsole::handle);
        // The engine passes a page's console.log on as info, which its category drops by default; the notebook
        // says some failed loads so ("Error processing custom.js").
        QLoggingCategory::setFilterRules(QStringLiteral("js.info=true"));
    }
    ~PageConsole() {
        QLoggingCategory::setFilterRules(QString());
        // The former handler returns before the pointer is cleared. With the pointer already null,
        // handle would swallow a message, as it reaches the former handler through that pointer.
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }
    // A module or a request of the page that failed to load (RequireJS's script errors, Jupyter's XhrError).
    QStringList failed_loads() const {
        // Messages may be logged from another thread while a test reads them, so both sides take
        // the mutex. The result is a copy and stays valid after the lock is gone.
        std::lock_guard<std::mutex> lock(m_mutex);
        QStringList out;
        for (const QString& m : m_messages)
            if (m.contains(QLatin1String("Script error for")) || m.contains(QLatin1String("XhrError")) ||
                m.contains(QLatin1String("Error processing custom.js")))
                out << m;
        return out;
    }

private:
    // Static, as Qt takes a plain function pointer, and it finds its object through s_current.
    // Messages of the js category are kept as well as passed on, the others are just passed on.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        // The category may be null for a message, so it is checked before the comparison.
        if (PageConsole* self = s_current; self && context.category && qstrcmp(context.category, "js") == 0) {
            // Held for the append and released at the end of this block, so the former handler
            // below runs without the lock.
            std::lock_guard<std::mutex> lock(self->m_mutex);
            self->m_messages << text;
        }
        if (s_current && s_current->m_previous) s_current->m_previous(type, context, text);
    }
    static inline PageConsole* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    // Mutable so that the const failed_loads can lock it.
    mutable std::mutex m_mutex;
    QStringList m_messages;
};

// Sets an environment variable for one scope, so that a test left early by a failed check does not
// pass the setting on to the next one.
class EnvGuard {
public:
    EnvGuard(const char* name, const QByteArray& value) : m_name(name) { qputenv(name, value); }
    // Removes the variable and brings back no earlier value, so it is absent after the scope even
    // if it was set before.
    ~EnvGuard() { qunsetenv(m_name); }

private:
    // Keeps the pointer and not a copy, so the name must outlive the guard, as a string literal
    // does.
    const char* m_name;
};

}  // namespace

// Each test, and each data row of it, gets a new window from init and loses its tabs and window in
// cleanup. The worker fixture and the temporary folder are shared by the whole run, so file names
// made in the folder have to differ between rows. Tests that build an ExtSvcTab on the stack stay
// outside this and call init and delete_ on it themselves.
class TestBrowserTab : public QObject {
    Q_OBJECT

    std::unique_ptr<TabFixtureWindow> fx;
    // Owns the tabs made through add. The raw pointers the tests work with stay valid until
    // cleanup, or until a test erases the entry itself.
    std::vector<std::unique_ptr<Tab>> tabs;
    vnt_test::WorkerFixture workers;
    // Removed from disk with the test object, not between tests. A file saved by one row is still
    // there for the next.
    QTemporaryDir m_dir;

    // Takes ownership of a made tab, puts its widget into the window's tab holder and brings it to
    // the front. A tab of another type than T gives null and is destroyed on return, which is why
    // callers check the result first.
    template <typename T = WebPageTab>
    T* add(std::unique_ptr<Tab> made) {
        // The typed pointer is taken before the ownership moves into the list below. The object
        // stays at its address, so the pointer remains good.
        auto* tab = dynamic_cast<T*>(made.get());
        if (!tab) return nullptr;
        fx->win->tab_holder->addTab(tab->tab_widget, tab->tab_name());
        fx->win->tab_holder->setCurrentWidget(tab->tab_widget);
        tabs.push_back(std::move(made));
        return tab;
    }
    // Makes a tab with no worker and without opening it. The newest tab is the current one
    // afterwards, which tests with several tabs must reckon with.
    WebPageTab* web_tab(int id, const QString& url = QString()) {
        return add(WebPageTab::create({.tab_id = id, .tab_name = QStringLiteral("Page"), .web_url = url}));
    }
    // True just when the label exists and was hidden explicitly. A label that is out of sight
    // because its tab lies behind another one does not count as hidden here.
    static bool label_hidden(WebPageTab* tab) { return tab->label_working && tab->label_working->isHidden(); }

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        // The deck's own page tabs are real: a page's new window becomes one.
        tab_kinds_glbl().set_creator(TabKind::WEB_PAGE, &WebPageTab::create);
        // Checked before anything is built on the folder, as the log file below and the download
        // targets are paths inside it.
        QVERIFY(m_dir.isValid());
        workers.init();
        vantoracore::log_manager_glbl().configure(m_dir.filePath(QStringLiteral("vantora.log")), false);
    }

    void init() {
        fx = std::make_unique<TabFixtureWindow>();
        // Shown, as a user has it: the loading label counts only while it can be seen.
        fx->win->show();
        // show returns before the platform has the window on screen, so the test waits for that
        // before it goes on.
        QVERIFY(QTest::qWaitForWindowExposed(fx->win));
    }

    void cleanup() {
        // The order matters: each tab shuts down while the window that holds its widget is still
        // there, then the tab objects go, then the window. This also runs after a failed test, so
        // a tab that a test has closed already gets a second delete_.
        for (auto& tab : tabs) tab->delete_();
        tabs.clear();
        fx.reset();
        // Deferred deletions are normally left to a running event loop. They are sent by hand here
        // so that the views and pages of one test are gone before the next one starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // ---- construction, display, navigation

    void widgets_and_defaults() {
        // The flag is global and is put back right after the dark tab is made. The dark label
        // keeps its gray although the flag is false again by the time it is checked, so the colour
        // is settled when the tab is made.
        app_status_glbl().is_dark_mode = true;
        auto* dark = web_tab(12);
        app_status_glbl().is_dark_mode = false;
        auto* light = web_tab(13);
        QVERIFY(dark && light);
        // The tab's id goes into the object names: 12 gives tabwidget_12 and labelLoading_12.
        QCOMPARE(dark->tab_widget->objectName(), QStringLiteral("tabwidget_12"));
        QCOMPARE(dark->label_working->objectName(), QStringLiteral("labelLoading_12"));
        QCOMPARE(dark->label_working->styleSheet(), QStringLiteral("padding: 5px; color: gray"));
        QCOMPARE(light->label_working->styleSheet(), QStringLiteral("padding: 5px;"));
        QCOMPARE(dark->label_working->text(), QStringLiteral("Loading.."));
        // Checked on the tab made in dark mode, so the white background holds whatever the mode.
        QCOMPARE(dark->tab_widget->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(dark->state(), TabState::UNKNOWN);
        QVERIFY(dark->tool_tip.isEmpty());
        QVERIFY(dark->web_browser_enabled && dark->web_view && dark->page);
        // No address: open answers true and the page keeps its label.
        QVERIFY(dark->open());
        QVERIFY(!label_hidden(dark));
        // The commands: menu title, shortcuts, the right-click list in order.
        QCOMPARE(dark->_find_action(QStringLiteral("web_menu"))->text, QStringLiteral("Page"));
        QCOMPARE(dark->_find_action(QStringLiteral("back"))->shortcut, QStringLiteral("Ctrl+B"));
        QCOMPARE(dark->_find_action(QStringLiteral("reload"))->shortcut, QStringLiteral("Ctrl+R"));
        // The shortcut is an optional, and Forward has none at all rather than an empty text.
        QVERIFY(!dark->_find_action(QStringLiteral("forward"))->shortcut);
        const auto [names, actions] = dark->get_tab_name_right_click_actions();
        // No value for the names, unlike an empty list: the tab contributes actions alone.
        QVERIFY(!names);
        QStringList texts;
        for (QAction* a : *actions) texts << a->text();
        QCOMPARE(texts, QStringList({"Back", "Forward", "Reload", "Open in browser"}));
        QCOMPARE(dark->get_main_frame_actions_to_hide(),
                 QStringList({"copy", "paste", "save", "save_as", "save_toolbar", "rename", "export_data",
                              "apply_steps"}));
        // Made visible first, because a toolbar that was hidden from the start would let the check
        // after gained_focus pass without anything having been done.
        fx->win->toolbar->setVisible(true);
        dark->gained_focus();
        QVERIFY(!fx->win->toolbar->isVisible());
    }

    void page_loads_and_label_hides_data() {
        // The second row shows that a load that fails ends the loading state just as one that
        // succeeds.
        QTest::addColumn<bool>("refused");
        QTest::newRow("served page") << false;
        QTest::newRow("refused port") << true;
    }

    void page_loads_and_label_hides() {
        QFETCH(bool, refused);
        Responder responder;
        responder.routes.insert(QStringLiteral("/"), {"<html><body><h1>hello</h1></body></html>"});
        QString url = responder.url(QStringLiteral("/"));
        if (refused) {
            // Listening and then closing yields a port number that was free a moment ago, so that
            // the connection is refused at once instead of running into a timeout.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            url = QStringLiteral("http://127.0.0.1:%1/").arg(closed.serverPort());
        }  // closed: nothing listens there any more
        WebPageTab* tab = web_tab(20, url);
        QVERIFY(!label_hidden(tab));
        // While the label shows, navigation does nothing and Open in browser takes the given address.
        BrowserCatcher catcher;
        tab->_on_reload();
        tab->_on_back();
        tab->_on_open_in_browser();
        // The list holds one address, so reload and back sent nothing to the system browser.
        QCOMPARE(catcher.urls, QList<QUrl>({QUrl(url)}));
        QVERIFY(tab->open());
        QCOMPARE(tab->web_url, std::optional<QString>(url));
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(tab), 60000);
        // In the refused row the address names another port, so the responder must have stayed
        // silent.
        QVERIFY(!refused || responder.seen.isEmpty());
        // Exactly one request also proves that the reload asked for before open loaded nothing.
        if (!refused) QCOMPARE(responder.seen_for(QStringLiteral("/")).size(), 1);
        // A reload never brings the label back.
        QSignalSpy loads(tab->web_view.data(), &QWebEngineView::loadFinished);
        tab->_on_reload();
        QTRY_VERIFY_WITH_TIMEOUT(!loads.isEmpty(), 60000);
        QVERIFY(label_hidden(tab));
    }

    void open_in_browser_follows_the_page() {
        Responder responder;
        responder.routes.insert(QStringLiteral("/"), {"<html><body><a id='go' href='/a%20b'>next</a></body></html>"});
        // The route has to be written in its encoded form, as the responder compares the path the
        // way the browser sends it.
        responder.routes.insert(QStringLiteral("/a%20b"), {"<html><body>second</body></html>"});
        WebPageTab* tab = web_tab(21, responder.url(QStringLiteral("/")));
        QVERIFY(tab->open());
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(tab), 60000);
        BrowserCatcher catcher;
        tab->_on_open_in_browser();
        QCOMPARE(catcher.urls.value(0), QUrl(responder.url(QStringLiteral("/"))));
        tab->page->runJavaScript(QStringLiteral("document.getElementById('go').click();"));
        // The request reaches the server before the page takes over the new address, so the two
        // are waited for one after the other. Opening in the browser between them could still give
        // the first address.
        QTRY_VERIFY_WITH_TIMEOUT(!responder.seen_for(QStringLiteral("/a%20b")).isEmpty(), 60000);
        // QUrl::path decodes by default, so the address ending in "/a%20b" reads as "/a b" here,
        // while the server saw the encoded form.
        QTRY_VERIFY_WITH_TIMEOUT(tab->page->url().path() == QStringLiteral("/a b"), 60000);
        tab->_on_open_in_browser();
        QCOMPARE(catcher.urls.size(), 2);
        // Compared fully encoded, so a blank that was decoded on its way to the system browser
        // would show.
        QCOMPARE(catcher.urls[1].toString(QUrl::FullyEncoded), responder.url(QStringLiteral("/a%20b")));
    }

    // The loading label counts while it is seen: a tab behind another one takes its page's own address, which
    // a page not yet opened does not have.
    void loading_label_counts_while_seen_data() {
        QTest::addColumn<bool>("current");
        QTest::newRow("current tab") << true;
        QTest::newRow("tab behind another") << false;
    }
    void loading_label_counts_while_seen() {
        QFETCH(bool, current);
        // The tab is never opened in this test, so its page has no address of its own and the one
        // given at creation is all there is.
        const QString url = QStringLiteral("http://127.0.0.1:9/not-opened");
        WebPageTab* tab = web_tab(24, url);
        // Being made last, this tab lies in front. The row for the current tab puts the first one
        // back on top, the other row leaves it behind.
        WebPageTab* other = web_tab(25);
        if (current) fx->win->tab_holder->setCurrentWidget(tab->tab_widget);
        QVERIFY(!label_hidden(tab));
        // The check above holds in both rows, since the label was not hidden by a call. isVisible
        // also looks at the parents, so it is false for a tab that lies behind another.
        QCOMPARE(tab->label_working->isVisible(), current);
        BrowserCatcher catcher;
        vnt_test::BoxLog boxes;
        // Announced just for the row in which the warning has to come. In the other row the list
        // of texts must stay empty.
        if (!current) boxes.expect();
        tab->_on_open_in_browser();
        if (current) {
            QCOMPARE(catcher.urls, QList<QUrl>({QUrl(url)}));
            QVERIFY(boxes.texts.isEmpty());
        } else {
            QVERIFY(catcher.urls.isEmpty());
            QCOMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts[0].endsWith(QStringLiteral("Service is not ready..")));
        }
        QVERIFY(other);
    }

    // Closing: the view goes first with its native windows and its children's destroyed at once, then the
    // page; both are gone once the deferred deletions ran.
    void closing_tears_down_view_then_page() {
        Responder responder;
        responder.routes.insert(QStringLiteral("/"), {"<html><body><h1>hello</h1></body></html>"});
        WebPageTab* tab = web_tab(26, responder.url(QStringLiteral("/")));
        QVERIFY(tab->open());
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(tab), 60000);
        // Guarded pointers of the test's own, since the tab clears its own pointers in delete_.
        // They tell a pending deletion from a finished one by turning null.
        QPointer<QWebEngineView> view = tab->web_view;
        QPointer<QWebEnginePage> page = tab->page;
        QList<QPointer<QWidget>> made;
        made << QPointer<QWidget>(view.data());
        // Gathered before closing, with children at any depth, so that each widget of the view can
        // be checked afterwards.
        for (QWidget* child : view->findChildren<QWidget*>()) made << QPointer<QWidget>(child);
        // A precondition for the checks below: without a native window at the start, finding none
        // after closing would prove nothing.
        QVERIFY(view->testAttribute(Qt::WA_WState_Created));
        tab->delete_();
        // The tab gives up its pointers at once, while the objects live on until the deferred
        // deletions run. The code that follows delete_ can therefore not reach a dying view
        // through the tab.
        QVERIFY(!tab->web_view && !tab->page);
        QVERIFY(view && page);  // deferred
        // The view's window state is given up at once; no native window is left to it or any child.
        QVERIFY(!view->testAttribute(Qt::WA_WState_Created));
        for (const QPointer<QWidget>& w : made) {
            QVERIFY(w);
            // internalWinId merely reads the handle. winId would create a native window for a
            // widget that has none and so spoil the check.
            QVERIFY2(!w->windowHandle() && w->internalWinId() == WId(0), qPrintable(w->metaObject()->className()));
        }
        // Sent by hand, as no event loop runs between here and the check that both objects are
        // gone.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!view && !page);
    }

    void open_in_browser_without_address() {
        WebPageTab* tab = web_tab(22);
        BrowserCatcher catcher;
        vnt_test::BoxLog boxes;
        boxes.expect();
        // The label is showing and the tab is in front, but no address was given, so the result is
        // the warning and not an opened page.
        tab->_on_open_in_browser();
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].endsWith(QStringLiteral("Service is not ready..")));
        QVERIFY(catcher.urls.isEmpty());
    }

    void without_embedded_browser() {
        // Set before the tab is made, and in force until the end of the test. The tab then comes
        // without view, page and commands, and sends addresses to the system browser.
        EnvGuard no_engine("VNT_NO_WEBENGINE", "1");
        BrowserCatcher catcher;
        WebPageTab* tab = web_tab(23, QStringLiteral("https://example.invalid/page"));
        QVERIFY(!tab->web_browser_enabled);
        QVERIFY(!tab->web_view && !tab->page);
        QVERIFY(tab->tab_action_list.empty());
        const auto [names, actions] = tab->get_tab_name_right_click_actions();
        // The list itself is there but empty, so a caller can go through it without a special
        // case.
        QVERIFY(actions && actions->isEmpty());
        // open: the system browser, no box, no removal.
        QList<int> removed;
        // Declared after the list that the lambda writes to, so it is destroyed before that list.
        QObject context;
        app_status_glbl().signals->connect_to_on_remove_tab(&context, [&](int id) { removed << id; });
        // False means that no page is shown in the tab, although the address did reach the system
        // browser.
        QVERIFY(!tab->open());
        QCOMPARE(catcher.urls, QList<QUrl>({QUrl(QStringLiteral("https://example.invalid/page"))}));
        QVERIFY(removed.isEmpty());
        // A direct display: the box, then the removal; from open: the box only. A token request without a
        // worker takes the same way.
        vnt_test::BoxLog boxes;
        boxes.expect();
        // The last argument asks for a token, which without a worker is an error when the embedded
        // browser is there. Here it makes no difference: the address is handed on all the same.
        tab->display_web_page(QStringLiteral("https://example.invalid/other"), false, true);
        // Gives events posted by the call a chance to arrive before the box and the removal are
        // checked.
        QCoreApplication::processEvents();
        QCOMPARE(boxes.texts, QStringList({"Opening in your browser"}));
        // Holds the tab's own id, 23, once.
        QCOMPARE(removed, QList<int>({23}));
        boxes.expect();
        // The second argument says that the call comes from open. The box appears again, so two in
        // all, while the count of removals stays at one.
        tab->display_web_page(QStringLiteral("https://example.invalid/third"), true);
        QCoreApplication::processEvents();
        QCOMPARE(boxes.texts.size(), 2);
        QCOMPARE(removed.size(), 1);
        // One address from open and one from each of the two direct displays.
        QCOMPARE(catcher.urls.size(), 3);
        // The direct displays leave the stored address alone: it is still the one given at
        // creation, neither "other" nor "third".
        QCOMPARE(tab->web_url, std::optional<QString>(QStringLiteral("https://example.invalid/page")));
    }

    // ---- the bearer token

    void token_reaches_only_the_tunnel_origin() {
        // Three servers on three ports and so three origins: the tunnel that is to get the token,
        // another site whose picture the tunnel's page shows, and a site shown in a tab without a
        // worker.
        Responder tunnel;
        Responder elsewhere;
        Responder plain_site;
        tunnel.routes.insert(QStringLiteral("/"),
                             {QStringLiteral("<html><body><img src='/same.png'><img src='%1'></body></html>")
                                  .arg(elsewhere.url(QStringLiteral("/other.png")))
                                  .toUtf8()});
        tunnel.routes.insert(QStringLiteral("/same.png"), {"x", "image/png"});
        elsewhere.routes.insert(QStringLiteral("/other.png"), {"x", "image/png"});
        plain_site.routes.insert(QStringLiteral("/"), {"<html><body><img src='/p.png'></body></html>"});
        plain_site.routes.insert(QStringLiteral("/p.png"), {"x", "image/png"});

        WebPageTab* tab = web_tab(30);
        // Set before the display is asked for, because the token is looked up through the tab's
        // worker.
        tab->node = cluster_node(QStringLiteral("tok-123"));
        // Loaded next to the tab with the token, to show that the header does not spill over to
        // the requests of another tab.
        WebPageTab* plain = web_tab(31, plain_site.url(QStringLiteral("/")));
        QVERIFY(plain->open());
        tab->display_web_page(tunnel.url(QStringLiteral("/")), false, true);
        // Made by the display call that asked for a token. The tab had no reason to have one
        // before.
        QVERIFY(tab->interceptor);
        // The pictures are asked for after their pages, so once they have been seen the page
        // requests are in the lists too and the loops below have something to check.
        QTRY_VERIFY_WITH_TIMEOUT(!elsewhere.seen_for(QStringLiteral("/other.png")).isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.seen_for(QStringLiteral("/same.png")).isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!plain_site.seen_for(QStringLiteral("/p.png")).isEmpty(), 60000);
        for (const auto& s : tunnel.seen) QCOMPARE(s.authorization, QStringLiteral("Bearer tok-123"));
        for (const auto& s : elsewhere.seen) QVERIFY(s.authorization.isEmpty());
        for (const auto& s : plain_site.seen) QVERIFY(s.authorization.isEmpty());

        // A second display replaces the interceptor; the token is read per request.
        vantoracore::K8sConfig config;
        config.host_url = QStringLiteral("http://127.0.0.1:9/console");
        config.email = QStringLiteral("tester@example.invalid");
        // Replaces the cached token under the same host and mail. The node and the tab are not
        // touched, so the new value can reach a request just through the cache.
        vantoracore::set_cached_k8s_access_token(config.host_url, config.email, QStringLiteral("tok-456"));
        // Kept for comparing addresses alone. It must not be followed after the next display,
        // which replaces the interceptor.
        const auto* first = tab->interceptor;
        const qsizetype before = tunnel.seen.size();
        // The query does not change the route, so the same page is served, but its request can be
        // told from the first one in seen.
        tab->display_web_page(tunnel.url(QStringLiteral("/?again")), false, true);
        QVERIFY(tab->interceptor && tab->interceptor != first);
        // A late request of the first page may still arrive: the second page's own request carries the new token.
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.seen_for(QStringLiteral("/?again")).isEmpty(), 60000);
        QCOMPARE(tunnel.seen_for(QStringLiteral("/?again")).value(0).authorization, QStringLiteral("Bearer tok-456"));
        QVERIFY(tunnel.seen.size() > before);

        // An empty token: no header.
        vantoracore::set_cached_k8s_access_token(config.host_url, config.email, QString());
        const qsizetype mark = tunnel.seen.size();
        tab->display_web_page(tunnel.url(QStringLiteral("/?empty")), false, true);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.seen_for(QStringLiteral("/?empty")).isEmpty(), 60000);
        // The request is made and served all the same, without the header instead of with a bare
        // "Bearer".
        QVERIFY(tunnel.seen_for(QStringLiteral("/?empty")).value(0).authorization.isEmpty());
        QVERIFY(tunnel.seen.size() > mark);
    }

    void token_without_worker_loads_nothing() {
        Responder responder;
        responder.routes.insert(QStringLiteral("/"), {"<html></html>"});
        WebPageTab* tab = web_tab(32);
        try {
            tab->display_web_page(responder.url(QStringLiteral("/")), false, true);
            // QFAIL records the failure and returns. It throws nothing, so the handler below does
            // not catch it.
            QFAIL("no error");
        } catch (const vantoracore::CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("To inject auth token a Ruzid Ivedur must be assigned to web page tab"));
        }
        // The error comes before anything is set up: no interceptor is left behind and the view
        // has no address.
        QVERIFY(!tab->interceptor);
        QVERIFY(tab->web_view->url().isEmpty());
        // Time for a load that was started in spite of the error to reach the server, as the empty
        // list would otherwise prove little.
        QTest::qWait(300);
        QVERIFY(responder.seen.isEmpty());
    }

    // ---- windows a page opens

    // A link with target=_blank, a script's empty window given its address afterwards (as Jupyter's New does)
    // and a link to another site: each opens one new page tab of the deck, made current. The opener's token
    // reaches the opener's tunnel from the new page too, and never the other site.
    void new_window_opens_a_page_tab_data() {
        QTest::addColumn<QString>("element");
        QTest::addColumn<bool>("to_tunnel");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("tab_name");
        QTest::newRow("link to a notebook") << "notebook" << true << "/notebooks/Untitled.ipynb" << "Untitled.ipynb";
        // A window opened without an address has no file name to offer, so its tab is called Page
        // and keeps that name when the address comes. The links give the last part of their path,
        // such as Untitled.ipynb.
        QTest::newRow("empty window, then its address") << "new" << true << "/notebooks/Fresh.ipynb" << "Page";
        QTest::newRow("link to another site") << "other" << false << "/sales.csv" << "sales.csv";
    }
    void new_window_opens_a_page_tab() {
        QFETCH(QString, element);
        QFETCH(bool, to_tunnel);
        QFETCH(QString, path);
        QFETCH(QString, tab_name);
        Responder tunnel;
        Responder elsewhere;
        // The button opens its window with no address and sets one 50 milliseconds later, so the
        // new tab has to exist and follow its window before it is known where it goes.
        tunnel.routes.insert(
            QStringLiteral("/"),
            {QStringLiteral("<html><body><a id='notebook' href='/notebooks/Untitled.ipynb' target='_blank'>nb</a>"
                            "<a id='other' href='%1' target='_blank'>csv</a>"
                            "<button id='new' onclick=\"var w = window.open(undefined, '_blank'); "
                            "setTimeout(function () { w.location = '/notebooks/Fresh.ipynb'; }, 50);\">new</button>"
                            "</body></html>")
                 .arg(elsewhere.url(QStringLiteral("/sales.csv")))
                 .toUtf8()});
        // Both servers know the three paths, so a window sent to the wrong one would load there
        // and be missed at the target instead of ending in an error page.
        for (Responder* r : {&tunnel, &elsewhere})
            for (const char* p : {"/notebooks/Untitled.ipynb", "/notebooks/Fresh.ipynb", "/sales.csv"})
                r->routes.insert(QString::fromLatin1(p), {"<html><head><title>child</title></head><body>child</body></html>"});

        WebPageTab* opener = web_tab(40);
        opener->node = cluster_node(QStringLiteral("tok-win"));
        opener->display_web_page(tunnel.url(QStringLiteral("/")), false, true);
        // The click is a script run in this page, so the page and its links have to be there
        // first.
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(opener), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!tunnel.seen_for(QStringLiteral("/")).isEmpty(), 60000);

        QTabWidget* holder = fx->win->tab_holder;
        // Counted just before the click and compared again at the end, as the proof that one
        // window makes one tab.
        const int before = holder->count();
        opener->page->runJavaScript(QStringLiteral("document.getElementById('%1').click();").arg(element));
        Responder& target = to_tunnel ? tunnel : elsewhere;
        QTRY_VERIFY_WITH_TIMEOUT(!target.seen_for(path).isEmpty(), 60000);
        QTRY_COMPARE(holder->count(), before + 1);
        // Found by its name, which checks the name as well. The deck made this tab, so it is not
        // in the tabs list and cleanup does not call delete_ on it.
        auto* made = dynamic_cast<WebPageTab*>(fx->win->tab_deck->get_tab_by_name(tab_name));
        QVERIFY2(made && made != opener, qPrintable(holder->tabText(holder->currentIndex())));
        QCOMPARE(holder->currentWidget(), made->tab_widget.data());
        QTRY_COMPARE_WITH_TIMEOUT(made->page->url().path(), path, 60000);
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(made), 60000);
        QVERIFY(opener->page->url().path() == QStringLiteral("/"));  // the opener stays where it was
        // The first request of the new page must carry the token already, as there is no later one
        // for this path. Toward the other site the header has to be empty.
        QCOMPARE(target.seen_for(path).value(0).authorization,
                 to_tunnel ? QStringLiteral("Bearer tok-win") : QString());
        for (const auto& s : elsewhere.seen) QVERIFY(s.authorization.isEmpty());
        // One tab per window: nothing else was opened.
        QTest::qWait(200);
        QCOMPARE(holder->count(), before + 1);
        // The address is loaded once: taking over the window must not fetch the page a second
        // time.
        QCOMPARE(target.seen_for(path).size(), 1);
    }

    // ---- downloads

    void download_saved_and_offered() {
        QFETCH(QMessageBox::StandardButton, answer);
        Responder responder;
        // The attachment header makes the engine download the answer instead of showing it, and
        // its file name is what the dialog suggests.
        responder.routes.insert(QStringLiteral("/report"),
                                {"a,b\n1,2\n3,4\n", "text/csv",
                                 "Content-Disposition: attachment; filename=\"report.csv\"\r\n"});
        WebPageTab* tab = web_tab(40);
        // An idle second tab that must neither ask for a target nor change its download state.
        WebPageTab* other = web_tab(41);
        // The answer's number is part of the name, so the two rows do not write to the same file
        // in the shared folder.
        const QString target = m_dir.filePath(QStringLiteral("saved-%1.csv").arg(int(answer)));
        vnt_test::FileDialogAnswerer dialogs(QStringList{target});
        QList<QString> opened;
        QObject context;
        app_status_glbl().signals->connect_to_on_open_sheet_pane(
            &context, [&](const QString& path, const QString&, bool) { opened << path; });
        // Ready before the address is set, as the question comes from the event loop during the
        // wait below.
        vnt_test::BoxLog boxes;
        boxes.expect(answer);
        tab->web_view->setUrl(QUrl(responder.url(QStringLiteral("/report"))));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.titles.isEmpty(), 60000);
        QCOMPARE(boxes.titles, QStringList({"Open File?"}));
        // Only the requesting tab asked.
        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(dialogs.requests[0].caption, QStringLiteral("Save File"));
        // The suggested name, without a folder, and the filter made from its ending.
        QCOMPARE(dialogs.requests[0].dir, QStringLiteral("report.csv"));
        QCOMPARE(dialogs.requests[0].filter, QStringLiteral("*.csv"));
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("a,b\n1,2\n3,4\n"));
        // The question is asked while the tab still counts as busy, so the flag is waited for and
        // not read at once.
        QTRY_VERIFY(!tab->downloading_file);
        QVERIFY(!tab->download_file_path);
        // The sheet is opened on Yes with the path chosen in the dialog, not with the suggested
        // name. After No the signal must not have come.
        QCOMPARE(opened, answer == QMessageBox::Yes ? QList<QString>({target}) : QList<QString>());
        QVERIFY(!other->downloading_file && !other->starting_download);
    }

    void download_saved_and_offered_data() {
        // Both answers keep the saved file. They differ in whether it is opened as a sheet.
        QTest::addColumn<QMessageBox::StandardButton>("answer");
        QTest::newRow("open") << QMessageBox::Yes;
        QTest::newRow("keep") << QMessageBox::No;
    }

    // A download onto a pipe, a socket, a device or a link: refused in words before it starts, the node left as it
    // was (the finished download's rename would replace it), and the tab free for the next download.
    void download_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void download_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        // A folder of its own, so that the number of entries can be compared at the end.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("report.csv"));
        const QString why = vnt_test::make_special_file(kind, target);
        // A platform that cannot make this kind of node gives a reason, and the row is skipped
        // with it rather than failed.
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        Responder responder;
        responder.routes.insert(QStringLiteral("/report"),
                                {"a,b\n1,2\n", "text/csv", "Content-Disposition: attachment; filename=\"report.csv\"\r\n"});
        WebPageTab* tab = web_tab(43);
        vnt_test::FileDialogAnswerer dialogs(QStringList{target});
        vnt_test::BoxLog boxes;
        boxes.expect();
        tab->web_view->setUrl(QUrl(responder.url(QStringLiteral("/report"))));
        QTRY_VERIFY_WITH_TIMEOUT(!boxes.texts.isEmpty(), 60000);
        QCOMPARE(boxes.texts, QStringList{vnt_test::refusal_of_special(kind, target)});
        // The dialog did come and its answer was refused afterwards, so the check applies to the
        // chosen target.
        QCOMPARE(dialogs.requests.size(), 1);
        QVERIFY(!tab->downloading_file && !tab->starting_download);
        QVERIFY(!tab->download_file_path);
        // Leaves time for a download that went on regardless to write or rename something before
        // the node is looked at.
        QTest::qWait(300);
        QVERIFY(vnt_test::special_file_unchanged(kind, target));
        // A temporary download file left in the folder would raise the count. The link to a pipe
        // comes with the pipe it points to and so makes 2, the other kinds make 1. QDir::System is
        // needed for pipes, sockets and devices to be listed at all.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
                 kind == QLatin1String("a link to a pipe") ? 2 : 1);
    }

    void download_filter_data() {
        QTest::addColumn<QString>("file_name");
        QTest::addColumn<QString>("filter");
        QTest::newRow("csv") << "report.csv" << "*.csv";
        // The ending starts at the last dot: data.tar.gz gives *.gz and not *.tar.gz. A name
        // without a dot leaves the part after "*." empty.
        QTest::newRow("two dots") << "data.tar.gz" << "*.gz";
        QTest::newRow("no dot") << "README" << "*.";
    }

    void download_filter() {
        QFETCH(QString, file_name);
        QFETCH(QString, filter);
        Responder responder;
        responder.routes.insert(QStringLiteral("/f"),
                                {"x", "application/octet-stream",
                                 "Content-Disposition: attachment; filename=\"" + file_name.toUtf8() + "\"\r\n"});
        WebPageTab* tab = web_tab(42);
        vnt_test::FileDialogAnswerer dialogs;  // cancels
        tab->web_view->setUrl(QUrl(responder.url(QStringLiteral("/f"))));
        QTRY_VERIFY_WITH_TIMEOUT(!dialogs.requests.isEmpty(), 60000);
        QCOMPARE(dialogs.requests[0].dir, file_name);
        QCOMPARE(dialogs.requests[0].filter, filter);
        // After a cancelled dialog the path holds an empty text. That differs from having no
        // value, which is the state after a finished download.
        QCOMPARE(tab->download_file_path, std::optional<QString>(QString()));
        QVERIFY(!tab->downloading_file && !tab->starting_download);
    }

    // A link that opens a download in a new window (Jupyter's Download: target _blank, ?download=1): the file is
    // saved through the Save File dialog as any download, and the tab made for the window goes (at once, the
    // download still running, when the opener takes the download; once it ended when the opener is busy). The
    // opener is current again. A cancelled dialog leaves no tab and no file.
    void download_in_a_new_window_leaves_no_tab_data() {
        // slow makes the download outlast the tab that was opened for it, and opener_busy keeps
        // the opener from taking it over.
        QTest::addColumn<bool>("save");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("opener_busy");
        QTest::newRow("saved") << true << false << false;
        QTest::newRow("still running when the tab goes") << true << true << false;
        QTest::newRow("opener busy") << true << true << true;
        QTest::newRow("cancelled") << false << false << false;
    }
    void download_in_a_new_window_leaves_no_tab() {
        QFETCH(bool, save);
        QFETCH(bool, slow);
        QFETCH(bool, opener_busy);
        QByteArray body;
        // Lines such as "1,x7" and "2,x14", about 250 kB together. The lines differ, so a lost or
        // repeated part shows in the comparison at the end.
        for (int i = 0; i < 20000; ++i) body += QByteArray::number(i) + ",x" + QByteArray::number(i * 7) + "\n";
        Responder tunnel;
        tunnel.routes.insert(QStringLiteral("/"),
                             {"<html><body><a id='dl' href='/files/f.csv?download=1' target='_blank'>Download</a>"
                              "</body></html>"});
        Responder::Route file{body, "text/csv", "Content-Disposition: attachment; filename=\"f.csv\"\r\n"};
        // Holds back the second half of the file, which leaves a span in which the tab can be seen
        // to go while the download still runs.
        file.rest_after_ms = slow ? vnt_test::ms(3000) : 0;
        tunnel.routes.insert(QStringLiteral("/files/f.csv"), file);

        WebPageTab* opener = web_tab(43);
        opener->node = cluster_node(QStringLiteral("tok-dl"));
        opener->display_web_page(tunnel.url(QStringLiteral("/")), false, true);
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(opener), 60000);
        // Set by hand after the page has loaded. No real download runs in the opener, it merely
        // looks occupied when the window's download arrives.
        opener->downloading_file = opener_busy;

        // The row's name goes into the file name with dashes for blanks, as in
        // window-opener-busy.csv, so the rows do not share a target.
        const QString target = m_dir.filePath(QStringLiteral("window-%1.csv").arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        // A file left under this name would make the check of the cancelled row fail, or let a
        // saved row read old content.
        QFile::remove(target);
        // An empty list of answers cancels the dialog.
        vnt_test::FileDialogAnswerer dialogs(save ? QStringList{target} : QStringList{});
        // Shared with the lambda below, which may still be waiting for its box when a failed check
        // has ended this function.
        auto titles = std::make_shared<QStringList>();
        // The question comes once the download has ended, which may take a while here.
        if (save)
            vnt_test::answer_next<QMessageBox>(
                [titles](QMessageBox* box) {
                    *titles << box->windowTitle();
                    // No, so the test stays with the saved file and opens no sheet.
                    box->button(QMessageBox::No)->click();
                },
                nullptr, vnt_test::ms(60000) / 10);
        const QStringList& box_titles = *titles;
        QTabWidget* holder = fx->win->tab_holder;
        const int before = holder->count();
        opener->page->runJavaScript(QStringLiteral("document.getElementById('dl').click();"));
        // Waited for before the tabs are counted. The count equals the earlier one until the
        // window opens as well, so on its own it could pass too soon.
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, 60000);
        QCOMPARE(dialogs.requests[0].caption, QStringLiteral("Save File"));
        QCOMPARE(dialogs.requests[0].dir, QStringLiteral("f.csv"));
        QCOMPARE(dialogs.requests[0].filter, QStringLiteral("*.csv"));
        QTRY_COMPARE_WITH_TIMEOUT(holder->count(), before, 60000);
        // Taken by the opener, the download was still running when its tab went.
        if (slow && !opener_busy) QVERIFY(!tunnel.rest_sent);
        QCOMPARE(holder->currentWidget(), opener->tab_widget.data());
        // The tab made for the window would have carried the name of the file.
        QVERIFY(!fx->win->tab_deck->get_tab_by_name(QStringLiteral("f.csv")));
        if (save) {
            QTRY_VERIFY_WITH_TIMEOUT(!box_titles.isEmpty(), 60000);
            QCOMPARE(box_titles, QStringList({"Open File?"}));
            QFile saved(target);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), body);
            // With a busy opener the download ran in another tab, so the opener's path says
            // nothing about it and is left out.
            QTRY_VERIFY(!opener->download_file_path || opener_busy);
        } else {
            QTest::qWait(200);
            QVERIFY(!QFile::exists(target));
            QVERIFY(box_titles.isEmpty());
        }
        // One request for the file: handing the download to the opener does not fetch it again.
        QCOMPARE(tunnel.seen_for(QStringLiteral("/files/f.csv?download=1")).size(), 1);
        QCOMPARE(dialogs.requests.size(), 1);
        QCOMPARE(holder->count(), before);
        // Takes back the flag that was set by hand, so that cleanup closes an opener that is not
        // marked as downloading.
        opener->downloading_file = false;
    }

    // ---- documentation, tutorial and service kinds

    void help_and_tutorial_addresses_data() {
        QTest::addColumn<int>("kind_value");
        QTest::addColumn<bool>("dev");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("loading");
        QTest::newRow("docs") << int(TabKind::HELP) << false << "https://docs.vantora.invalid" << "Docs"
                              << ".. Loading Vantora AI Documentation ..";
        QTest::newRow("docs dev") << int(TabKind::HELP) << true << "http://127.0.0.1:8000" << "Docs"
                                  << ".. Loading Vantora AI Documentation ..";
        QTest::newRow("tutorial") << int(TabKind::TUTORIAL) << false << vantoracore::VNTDocsPageUrl::TUTORIAL
                                  << "Tutorial" << ".. Loading Vantora AI Tutorial ..";
        QTest::newRow("tutorial dev") << int(TabKind::TUTORIAL) << true << vantoracore::VNTDocsPageUrl::TUTORIAL_DEV
                                      << "Tutorial" << ".. Loading Vantora AI Tutorial ..";
    }

    void help_and_tutorial_addresses() {
        QFETCH(int, kind_value);
        QFETCH(bool, dev);
        QFETCH(QString, url);
        QFETCH(QString, menu);
        QFETCH(QString, loading);
        // No address is given here. The two kinds bring their own, chosen by their type and by the
        // development flag.
        const TabSpec spec{.tab_id = 50, .tab_name = menu, .use_development_server = dev};
        WebPageTab* tab = add(kind_value == int(TabKind::HELP) ? HelpTab::create(spec) : TutorialTab::create(spec));
        QCOMPARE(tab->web_url, std::optional<QString>(url));
        QCOMPARE(tab->label_working->text(), loading);
        QCOMPARE(tab->_find_action(QStringLiteral("web_menu"))->text, menu);
        QCOMPARE(tab->state(), TabState::UNKNOWN);
        // Without the embedded browser the address goes to the system browser and open answers false.
        EnvGuard no_engine("VNT_NO_WEBENGINE", "1");
        BrowserCatcher catcher;
        WebPageTab* fallback =
            add(kind_value == int(TabKind::HELP) ? HelpTab::create(spec) : TutorialTab::create(spec));
        QVERIFY(!fallback->open());
        QCOMPARE(catcher.urls, QList<QUrl>({QUrl(url)}));
    }

    void service_start_arguments_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<QString>("db");
        QTest::addColumn<QString>("artifacts");
        // A word for no value is needed because an empty text would not be told from it, and the
        // method returns an optional.
        QTest::addColumn<QString>("expected");  // "<none>": no value
        // With neither setting there is no value at all, so nothing is added to the start command.
        QTest::newRow("tracking, nothing set") << "mlflow" << "" << "" << "<none>";
        QTest::newRow("tracking, database") << "mlflow" << "postgresql://u:p@h/db" << ""
                                            << " --backend-store-uri postgresql://u:p@h/db ";
        // Each part has a blank at both ends, so two blanks stand where the parts meet. The
        // artifacts address is used twice, as the default root and as the destination.
        QTest::newRow("tracking, both")
            << "mlflow" << "sqlite:///m.db" << "s3://b/a"
            << " --backend-store-uri sqlite:///m.db  --default-artifact-root s3://b/a --artifacts-destination s3://b/a ";
        QTest::newRow("notebook ignores them") << "jupyter_lab" << "sqlite:///m.db" << "s3://b/a" << "<none>";
        // The service name has to match as a whole: mlflow2 gets no arguments though it begins
        // with mlflow.
        QTest::newRow("prefix only") << "mlflow2" << "sqlite:///m.db" << "" << "<none>";
    }

    void service_start_arguments() {
        QFETCH(QString, svc);
        QFETCH(QString, db);
        QFETCH(QString, artifacts);
        QFETCH(QString, expected);
        // The settings are global to the process. An empty column is turned into no value, as that
        // is what an unset setting is.
        vantoracore::CoreConf& conf = vantoracore::core_conf_glbl();
        conf.set_mlflow__db_conn_str(db.isEmpty() ? std::nullopt : std::optional<QString>(db));
        conf.set_mlflow__artifacts_uri(artifacts.isEmpty() ? std::nullopt : std::optional<QString>(artifacts));
        // On the stack and outside the tabs list, so the test makes the init call itself and has
        // to close the tab with delete_ before it goes out of scope.
        ExtSvcTab tab(svc, std::make_shared<vantoracore::CloudNode>(), 60, QStringLiteral("Svc"));
        tab.init();
        const std::optional<QString> args = tab._get_additional_start_args();
        if (expected == QLatin1String("<none>"))
            QVERIFY(!args);
        else
            QCOMPARE(args, std::optional<QString>(expected));
        // Put back to unset, because the settings outlive this test and would otherwise reach
        // later ones that start a service.
        conf.set_mlflow__db_conn_str(std::nullopt);
        conf.set_mlflow__artifacts_uri(std::nullopt);
        tab.delete_();
    }

    void service_open_in_browser_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<bool>("cluster");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("opened");  // empty: the warning, nothing opened
        // The token is joined with & when the address has a query and with ? when it has none:
        // "lab?x=1" becomes "lab?x=1&token=t1", and "lab" becomes "lab?token=t1".
        QTest::newRow("notebook, cluster, query") << "jupyter_lab" << true << "t1" << "http://127.0.0.1:8888/lab?x=1"
                                                  << "http://127.0.0.1:8888/lab?x=1&token=t1";
        QTest::newRow("notebook, cluster") << "jupyter_lab" << true << "t1" << "http://127.0.0.1:8888/lab"
                                           << "http://127.0.0.1:8888/lab?token=t1";
        // On a cluster just the notebook with a token can go to an outside browser. The tracking
        // service, and a notebook whose token is missing, end in the warning.
        QTest::newRow("tracking, cluster") << "mlflow" << true << "" << "http://127.0.0.1:5000/" << "";
        QTest::newRow("notebook, cluster, no token") << "jupyter_lab" << true << "" << "http://127.0.0.1:8888/" << "";
        QTest::newRow("notebook, local") << "jupyter_lab" << false << "t1" << "http://127.0.0.1:8888/lab"
                                         << "http://127.0.0.1:8888/lab?token=t1";
        QTest::newRow("tracking, local") << "mlflow" << false << "t2" << "http://127.0.0.1:5000/"
                                         << "http://127.0.0.1:5000/?token=t2";
        // A local service needs no token to be opened, so without one the address goes out as it
        // is.
        QTest::newRow("tracking, local, not connected yet") << "mlflow" << false << "" << "http://127.0.0.1:5000/"
                                                            << "http://127.0.0.1:5000/";
    }

    void service_open_in_browser() {
        QFETCH(QString, svc);
        QFETCH(bool, cluster);
        QFETCH(QString, token);
        QFETCH(QString, url);
        QFETCH(QString, opened);
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->is_k8s = cluster;
        ExtSvcTab tab(svc, node, 61, QStringLiteral("Svc"));
        tab.init();
        // Left untouched when the column is empty, so those rows run with the value the tab was
        // made with.
        if (!token.isEmpty()) tab.url_auth_token = token;
        BrowserCatcher catcher;
        vnt_test::BoxLog boxes;
        if (opened.isEmpty()) boxes.expect();
        tab.open_in_external_browser(url);
        if (opened.isEmpty()) {
            // Waited for, so the box may also appear after the call has returned.
            QTRY_COMPARE(boxes.texts.size(), 1);
            QVERIFY(boxes.texts[0].startsWith(
                QStringLiteral("This service type on a k8s Ruzid Ivedur cannot be displayed on an external browser.")));
            QVERIFY(catcher.urls.isEmpty());
        } else {
            // One exact address, so a token added twice or a second opening would fail here.
            QCOMPARE(catcher.urls, QList<QUrl>({QUrl(opened)}));
        }
        tab.delete_();
    }

    void service_kinds_values_data() {
        QTest::addColumn<QString>("svc");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("loading");
        QTest::addColumn<QStringList>("right_click");
        const QStringList all{"Back", "Forward", "Reload", "Open in browser"};
        // The notebook offers neither Back nor Forward, the other services have the full list of a
        // page tab.
        QTest::newRow("notebook") << "jupyter_lab" << "Ruzid Ivedur Jupyter Notebook"
                                  << ".. Preparing Jupyter Lab Service on Ruzid Ivedur .."
                                  << QStringList{"Reload", "Open in browser"};
        QTest::newRow("tracking") << "mlflow" << "Ruzid Ivedur MLflow UI"
                                  << ".. Preparing MLflow Service on Ruzid Ivedur .." << all;
        QTest::newRow("workflow") << "airflow" << "Ruzid Ivedur Airflow UI"
                                  << ".. Preparing Airflow Service on Ruzid Ivedur .." << all;
        // A name that is close to a known service but not equal falls back to the title, label and
        // commands of a plain page.
        QTest::newRow("other") << "mlflow-x" << "Page" << "Loading.." << all;
    }

    void service_kinds_values() {
        QFETCH(QString, svc);
        QFETCH(QString, menu);
        QFETCH(QString, loading);
        QFETCH(QStringList, right_click);
        ExtSvcTab tab(svc, std::make_shared<vantoracore::CloudNode>(), 62, QStringLiteral("Svc"));
        tab.init();
        QCOMPARE(tab.label_working->text(), loading);
        QCOMPARE(tab._find_action(QStringLiteral("web_menu"))->text, menu);
        const auto [names, actions] = tab.get_tab_name_right_click_actions();
        QVERIFY(!names);
        QStringList texts;
        for (QAction* a : *actions) texts << a->text();
        QCOMPARE(texts, right_click);
        tab.delete_();
    }

    // A page through a worker service's tunnel whose service ends a request's connection before answering it,
    // as a notebook server killed while its page loads does: the page's script and its XHR still load (the
    // tunnel sends them again; the engine itself would fail them, or refuse an XHR it sent again).
    void page_loads_what_its_service_left_unanswered_data() {
        QTest::addColumn<int>("unanswered");
        QTest::newRow("answered at once") << 0;
        QTest::newRow("left unanswered once") << 1;
    }
    void page_loads_what_its_service_left_unanswered() {
        QFETCH(int, unanswered);
        // Listens before the page is made, so that a failed load at its very start is noticed too.
        PageConsole console;
        Responder service;
        // Both the script and the request leave a word in the window for failure, so a failed load
        // can be told from one that is still on its way.
        service.routes.insert(QStringLiteral("/"),
                              {"<html><body><script src='/s.js' onerror=\"window.script_ran = 'failed'\"></script><script>"
                               "var x = new XMLHttpRequest(); x.onload = function () { window.xhr = x.status + ' ' + x.responseText; };"
                               "x.onerror = function () { window.xhr = 'failed'; }; x.open('GET', '/x'); x.send();"
                               "</script></body></html>"});
        service.routes.insert(QStringLiteral("/s.js"), {"window.script_ran = 'ran';", "text/javascript"});
        service.routes.insert(QStringLiteral("/x"), {"answered", "text/plain"});
        // Counted for each path on its own: with 1 the script and the request each lose their
        // first connection.
        service.routes[QStringLiteral("/s.js")].unanswered = unanswered;
        service.routes[QStringLiteral("/x")].unanswered = unanswered;
        vantoracore::TCPTunnelManager tunnels(false);
        // The page is not loaded from the responder but through this tunnel, whose local port
        // comes back. Sending a dropped request again is the tunnel's work, so a direct load would
        // not test it.
        const auto port = tunnels.open_tunnel(QStringLiteral("forgetful"), QStringLiteral("jupyter_lab"),
                                              QStringLiteral("127.0.0.1"), service.server.serverPort());
        QVERIFY(port);
        WebPageTab* tab = web_tab(27);
        tab->display_web_page(QStringLiteral("http://127.0.0.1:%1/").arg(*port), false, false);
        QString xhr, script;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // String turns a value that is not set yet into "undefined". The two answers
                // travel as one text: "200 answered|ran" is cut at the bar into the request's
                // result and the script's.
                tab->page->runJavaScript(QStringLiteral("String(window.xhr) + '|' + String(window.script_ran)"), [&](const QVariant& v) {
                    xhr = v.toString().section(QLatin1Char('|'), 0, 0);
                    script = v.toString().section(QLatin1Char('|'), 1);
                });
                // runJavaScript returns before the script has run and the answer arrives through
                // the event loop, so this wait is what lets the callback fill the two texts. The
                // whole expression is evaluated again until both are there.
                QTest::qWait(100);
                return xhr != QLatin1String("undefined") && !xhr.isEmpty() && script != QLatin1String("undefined") && !script.isEmpty();
            }(),
            60000);
        QCOMPARE(xhr, QStringLiteral("200 answered"));
        QCOMPARE(script, QStringLiteral("ran"));
        // The request that was dropped and the one that was answered both count, so 1 unanswered
        // gives 2 for each path.
        for (const QString path : {"/s.js", "/x"}) QCOMPARE(service.seen_for(path).size(), 1 + unanswered);
        QVERIFY2(console.failed_loads().isEmpty(), qPrintable(console.failed_loads().join(QLatin1Char('\n'))));
    }

    // ---- service pages through a real tunnel to a local agent

    void notebook_page_through_a_tunnel() {
        vantoracore::CloudNodePtr node = workers.launch();
        QVERIFY(node);
        // Made before the page is opened. The folder's name is what the test later looks for in
        // the page's text.
        QDir().mkpath(workers.home_of(node) + QStringLiteral("/reports"));
        auto* tab = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 70,
                                                      .tab_name = QStringLiteral("Notebook"),
                                                      .node = node,
                                                      .svc_name = QStringLiteral("jupyter_lab"),
                                                      .url_suffix = QStringLiteral("/doc/tree/")}));
        // The job that opens the tunnel exists from the tab's creation and is set going by open.
        QVERIFY(tab && tab->create_tunnel_for_ext_svc_thread);
        QVERIFY(tab->open());
        // open returns before the tunnel is there. The address is filled in later, when the job's
        // result arrives through the event loop.
        QVERIFY(!tab->web_url);
        QTRY_VERIFY_WITH_TIMEOUT(tab->web_url.has_value(), 60000);
        const QUrl shown(*tab->web_url);
        QCOMPARE(shown.host(), QStringLiteral("127.0.0.1"));
        QCOMPARE(shown.path(), QStringLiteral("/doc/tree/"));
        QTRY_VERIFY_WITH_TIMEOUT(label_hidden(tab), 60000);
        // The worker's notebook server sends the application's address on to its own page of the folder, which
        // lists the home (drawn by the page's scripts: read again until it shows).
        QTRY_VERIFY2_WITH_TIMEOUT(tab->page->url().path().startsWith(QStringLiteral("/tree")), qPrintable(tab->page->url().toString()), 60000);
        QString text;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // The text comes through a callback, as with scripts, so it is kept outside the
                // lambda and looked at after a short wait.
                tab->page->toPlainText([&](const QString& t) { text = t; });
                QTest::qWait(200);
                return text.contains(QStringLiteral("reports"));
            }(),
            60000);
        // The tab never stops the service: a second tab reuses the same tunnel.
        auto* again = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 71,
                                                        .tab_name = QStringLiteral("Notebook 2"),
                                                        .node = node,
                                                        .svc_name = QStringLiteral("jupyter_lab")}));
        QVERIFY(again->open());
        QTRY_VERIFY_WITH_TIMEOUT(again->web_url.has_value(), 60000);
        // The same local port means the same tunnel. The second tab has no suffix, so the paths
        // differ and just the ports are compared.
        QCOMPARE(QUrl(*again->web_url).port(), shown.port());
    }

    // Download of a file selected in the worker's Jupyter tree: saved byte-equal through the Save File dialog,
    // and no tab is left for the window the tree opened for it.
    void download_from_the_notebook_tree() {
        vantoracore::CloudNodePtr node = workers.launch();
        QVERIFY(node);
        QByteArray body;
        // Each line ends in a letter of two UTF-8 bytes, so a download that was decoded and
        // encoded on the way could not pass as byte-equal.
        for (int i = 0; i < 5000; ++i) body += "row," + QByteArray::number(i) + ",\xc3\xa9\n";
        {
            // The block ends the file object's life here, which writes out and closes the file
            // before the server is asked for it.
            QFile csv(workers.home_of(node) + QStringLiteral("/sales.csv"));
            QVERIFY(csv.open(QIODevice::WriteOnly));
            csv.write(body);
        }
        auto* tree = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 74, .tab_name = QStringLiteral("Notebook"), .node = node,
                                                       .svc_name = QStringLiteral("jupyter_lab")}));
        QVERIFY(tree && tree->open());
        // The server sends the first address on to the tree page, so the path is waited for
        // instead of being compared once.
        QTRY_VERIFY2_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")),
                                  qPrintable(tree->page->url().toString()), 120000);
        const QString target = m_dir.filePath(QStringLiteral("tree-sales.csv"));
        vnt_test::FileDialogAnswerer dialogs(QStringList{target});
        auto titles = std::make_shared<QStringList>();
        vnt_test::answer_next<QMessageBox>(
            [titles](QMessageBox* box) {
                *titles << box->windowTitle();
                box->button(QMessageBox::No)->click();
            },
            nullptr, vnt_test::ms(60000) / 10);
        QTabWidget* holder = fx->win->tab_holder;
        const int before = holder->count();
        // The tree is drawn by its scripts: select the file once it is listed, then its Download button.
        bool clicked = false;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Runs again and again until it answers true. It answers false while the file is
                // not listed or the button is not shown, and the mark left in the window keeps a
                // later run from clicking Download twice.
                tree->page->runJavaScript(
                    QStringLiteral("(function () { if (window.dl_clicked) return true; var a = document.querySelector(\"a.item_link[href$='sales.csv']\");"
                                   " if (!a) return false; var box = a.closest('.list_item').querySelector('input[type=checkbox]');"
                                   " box.click(); var b = document.querySelector('.download-button');"
                                   " if (!b || b.style.display == 'none') { return false; } window.dl_clicked = true; b.click(); return true; })()"),
                    [&](const QVariant& v) { clicked = v.toBool(); });
                QTest::qWait(300);
                return clicked;
            }(),
            60000);
        QTRY_COMPARE_WITH_TIMEOUT(dialogs.requests.size(), 1, 60000);
        QCOMPARE(dialogs.requests[0].caption, QStringLiteral("Save File"));
        QCOMPARE(dialogs.requests[0].dir, QStringLiteral("sales.csv"));
        // The question follows the end of the download, so the file is complete when it is read
        // below.
        QTRY_COMPARE_WITH_TIMEOUT(*titles, QStringList({"Open File?"}), 60000);
        QFile saved(target);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), body);
        // The tab that the tree's window got is closed from the event loop, so the count is given
        // time to come back.
        QTRY_COMPARE(holder->count(), before);
        QCOMPARE(holder->currentWidget(), tree->tab_widget.data());
        QVERIFY(!fx->win->tab_deck->get_tab_by_name(QStringLiteral("sales.csv")));
    }

    // A notebook opened from Jupyter's tree as a new window, then the worker restarted (its notebook server gone),
    // stopped or its agent killed outright and started again: once the fleet reads the worker ready again, the
    // notebook's tab loads its page anew from the service the worker runs again, as the tree's tab does, also
    // when the tree's tab was closed; not while the worker is down.
    // No page fails to load a script or a request on the way: what the pages ask while the service is down waits
    // for its return, and the two tabs reconnecting at once share one tunnel.
    void window_tab_reconnects_when_its_worker_is_ready_again_data() {
        // Closing the tree takes away the tab that made the tunnel, and killing the agent takes
        // away the chance of an orderly stop. Each is tried on its own.
        QTest::addColumn<bool>("close_tree");
        QTest::addColumn<bool>("kill_agent");
        QTest::newRow("tree open") << false << false;
        QTest::newRow("tree closed") << true << false;
        QTest::newRow("agent killed") << false << true;
    }
    void window_tab_reconnects_when_its_worker_is_ready_again() {
        QFETCH(bool, close_tree);
        QFETCH(bool, kill_agent);
        PageConsole console;
        ReadinessFleet fleet;
        // A pointer for the whole process to an object on this stack, so it must be taken back
        // before the function ends.
        set_worker_fleet_ops(&fleet);
        // Does so on each way out, also when a failed check returns early. It is declared after
        // the fleet and is therefore destroyed before it.
        struct Restore {
            ~Restore() { set_worker_fleet_ops(nullptr); }
        } restore;
        vantoracore::CloudNodePtr node = workers.launch();
        QVERIFY(node);
        {
            // The smallest content needed here: a notebook without cells, written and closed
            // before the tree is opened.
            QFile nb(workers.home_of(node) + QStringLiteral("/Untitled.ipynb"));
            QVERIFY(nb.open(QIODevice::WriteOnly));
            nb.write(R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
        }
        // A copy, so the test can change what the fleet says about readiness without touching the
        // node that the tabs and the API calls use.
        auto listed = std::make_shared<vantoracore::CloudNode>(*node);
        listed->ready = true;
        fleet.nodes = {listed};
        auto* tree = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 73, .tab_name = QStringLiteral("Notebook"), .node = node,
                                                       .svc_name = QStringLiteral("jupyter_lab")}));
        QVERIFY(tree && tree->open());
        QTRY_VERIFY2_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")),
                                  qPrintable(tree->page->url().toString()), 120000);
        QTabWidget* holder = fx->win->tab_holder;
        const int before = holder->count();
        // The path is relative to the tree's own origin, so the notebook is loaded through the
        // same tunnel.
        tree->page->runJavaScript(QStringLiteral("window.open('/notebooks/Untitled.ipynb', '_blank');"));
        QTRY_COMPARE_WITH_TIMEOUT(holder->count(), before + 1, 60000);
        // Made by the deck and not through add, so the test looks it up by the name taken from the
        // path.
        auto* made = dynamic_cast<WebPageTab*>(fx->win->tab_deck->get_tab_by_name(QStringLiteral("Untitled.ipynb")));
        QVERIFY(made);
        // Turns a script's answer that comes later into a return value, by running the event loop
        // in steps of 20 milliseconds until the callback has come. When the limit passes, the text
        // returned matches none of the expected values, so the comparison fails and names the
        // cause.
        const auto page_state = [&](const QString& js) {
            QVariant value;
            bool answered = false;
            made->page->runJavaScript(js, [&](const QVariant& v) {
                value = v;
                answered = true;
            });
            const int bound = vnt_test::ms(30000);
            QDeadlineTimer limit(bound);
            while (!answered && !limit.hasExpired()) QTest::qWait(20);
            return answered ? value.toString() : QStringLiteral("(no answer within ") + vnt_test::seconds(bound) + QLatin1Char(')');
        };
        // The notebook's own page, drawn by its scripts, with a mark that only a fresh page lacks.
        QTRY_VERIFY2_WITH_TIMEOUT(made->page->title().contains(QStringLiteral("Jupyter")), qPrintable(made->page->title()), 120000);
        // A property of the window object lives as long as the document does. It survives whatever
        // the scripts do, and is gone once the page is loaded anew.
        QCOMPARE(page_state(QStringLiteral("window.before_restart = 'set'; window.before_restart;")), QStringLiteral("set"));
        // The first page's own loads over (its modules, the notebook, its kernel) before the worker goes: a module
        // the kill cut short (custom.js on a loaded machine) belongs to that page, not to the one after the restart.
        QTRY_COMPARE_WITH_TIMEOUT(page_state(QStringLiteral("String(!!(window.Jupyter && Jupyter.notebook && Jupyter.notebook._fully_loaded && "
                                                            "require.defined('custom/custom') && Jupyter.notebook.kernel && "
                                                            "Jupyter.notebook.kernel.is_connected()))")),
                                  QStringLiteral("true"), 120000);
        // Remembered to show later that the tab came back under the same local port.
        const int port = made->page->url().port();
        if (close_tree) {
            for (auto it = tabs.begin(); it != tabs.end(); ++it)
                if (it->get() == tree) {
                    // Closed first and then erased, which destroys the object. The loop has to end
                    // here, as the erase makes its iterator invalid.
                    tree->delete_();
                    tabs.erase(it);
                    break;
                }
            // The object is gone, so the check of the tree further down is skipped by this null.
            tree = nullptr;
        }

        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        if (kill_agent) {
            const qint64 agent = vnt_test::WorkerFixture::agent_pid(node);
            QVERIFY(agent > 0);
            QVERIFY(::kill(static_cast<pid_t>(agent), SIGKILL) == 0);
            // The process must be gone before a new one is started, or the start could meet the
            // old agent still dying.
            QVERIFY(vnt_test::WorkerFixture::wait_dead(agent, 20000));
        } else {
            QVERIFY(api.stop_node({node}).success);
        }
        // Told to the tabs before the worker is started again, so that the later news is a change
        // from not ready to ready.
        listed->ready = false;
        worker_fleet_ops().events().on_cloud_nodes_changed(node->region);
        QVERIFY(api.start_node({node}).success);
        QVERIFY(api.wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));
        // The worker runs again by now, but the fleet still lists it as not ready. The mark must
        // outlast this pause: the tab follows what the fleet says and not the worker itself.
        QTest::qWait(300);
        QCOMPARE(page_state(QStringLiteral("String(window.before_restart)")), QStringLiteral("set"));  // not before it is ready
        listed->ready = true;
        worker_fleet_ops().events().on_cloud_nodes_changed(node->region);
        // The mark missing means a new document. While the page changes, a question may go
        // unanswered, and it is then simply asked again.
        QTRY_VERIFY_WITH_TIMEOUT(page_state(QStringLiteral("String(window.before_restart)")) == QStringLiteral("undefined"), 120000);
        QTRY_VERIFY2_WITH_TIMEOUT(made->page->title().contains(QStringLiteral("Jupyter")), qPrintable(made->page->title()), 120000);
        QCOMPARE(made->page->url().path(), QStringLiteral("/notebooks/Untitled.ipynb"));
        QCOMPARE(made->page->url().port(), port);
        // The notebook server answers the page's own requests again (the kernels list needs the service's token).
        QTRY_COMPARE_WITH_TIMEOUT(
            [&] {
                // The status arrives after the script has ended, so it is left in the window and
                // fetched by a second call. The closing 1 gives the first call a plain value to
                // return instead of the promise.
                page_state(QStringLiteral("fetch('/api/kernelspecs').then(function (r) { window.specs_status = String(r.status); }); 1"));
                QTest::qWait(300);
                return page_state(QStringLiteral("String(window.specs_status)"));
            }(),
            QStringLiteral("200"), 60000);
        if (tree) QTRY_VERIFY_WITH_TIMEOUT(tree->page->url().path().startsWith(QStringLiteral("/tree")), 120000);
        // The same tab object as before: it loaded its page again and was not replaced by a new
        // one.
        QCOMPARE(fx->win->tab_deck->get_tab_by_name(QStringLiteral("Untitled.ipynb")), made);
        QVERIFY2(console.failed_loads().isEmpty(), qPrintable(console.failed_loads().join(QLatin1Char('\n'))));
    }

    // A notebook with changes not saved, its worker restarted, the worker's ready box open when the fleet reads it
    // ready again: the tab's own reload waits for that box, so the page's question whether to leave it (its
    // "beforeunload") never covers the ready box. The question comes once the box is closed, and after it is
    // answered the page is loaded anew.
    void reload_after_restart_never_covers_the_ready_box() {
        ReadinessFleet fleet;
        // The pointer and the guard below work as in the test before: set for this scope, taken
        // back on each way out while the fleet still exists.
        set_worker_fleet_ops(&fleet);
        struct Restore {
            ~Restore() { set_worker_fleet_ops(nullptr); }
        } restore;
        vantoracore::CloudNodePtr node = workers.launch();
        QVERIFY(node);
        {
            QFile nb(workers.home_of(node) + QStringLiteral("/Untitled.ipynb"));
            QVERIFY(nb.open(QIODevice::WriteOnly));
            nb.write(R"({"cells": [], "metadata": {}, "nbformat": 4, "nbformat_minor": 5})");
        }
        auto listed = std::make_shared<vantoracore::CloudNode>(*node);
        // This copy is what the fleet reports. The test changes its flag, while the API calls go
        // to the node itself.
        listed->ready = true;
        fleet.nodes = {listed};
        // The suffix leads straight to the notebook, so this service tab holds the page with the
        // unsaved change and no second window is needed.
        auto* tab = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 75, .tab_name = QStringLiteral("Notebook"), .node = node,
                                                      .svc_name = QStringLiteral("jupyter_lab"),
                                                      .url_suffix = QStringLiteral("/doc/tree/Untitled.ipynb")}));
        QVERIFY(tab && tab->open());
        fx->win->tab_holder->setCurrentWidget(tab->tab_widget);
        // Waits for a script's answer with a limit, and gives a text that no comparison expects
        // when the limit passes.
        const auto page_state = [&](const QString& js) {
            QVariant value;
            bool answered = false;
            tab->page->runJavaScript(js, [&](const QVariant& v) {
                value = v;
                answered = true;
            });
            const int bound = vnt_test::ms(30000);
            QDeadlineTimer limit(bound);
            while (!answered && !limit.hasExpired()) QTest::qWait(20);
            return answered ? value.toString() : QStringLiteral("(no answer within ") + vnt_test::seconds(bound) + QLatin1Char(')');
        };
        QTRY_COMPARE_WITH_TIMEOUT(page_state(QStringLiteral("String(!!(window.Jupyter && Jupyter.notebook && Jupyter.notebook._fully_loaded))")),
                                  QStringLiteral("true"), 120000);
        // The engine asks before leaving only a page its user has touched: a click on it, then a change not saved.
        QWidget* surface = tab->web_view->focusProxy();
        QVERIFY(surface);
        QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(surface->width() / 2, surface->height() - 20));
        // The change is made through the notebook's own script, and the mark is set in the same
        // call, so both belong to the document that is to be left.
        QCOMPARE(page_state(QStringLiteral("Jupyter.notebook.set_dirty(true); window.before_restart = 'set'; window.before_restart;")),
                 QStringLiteral("set"));

        vantoracore::APIManager& api = vantoracore::api_manager_glbl();
        QVERIFY(api.stop_node({node}).success);
        // First listed as not ready and announced, then started. The news that it is ready is held
        // back until the box below is open.
        listed->ready = false;
        worker_fleet_ops().events().on_cloud_nodes_changed(node->region);
        QVERIFY(api.start_node({node}).success);
        QVERIFY(api.wait_until_node_to_be_ready({node, std::chrono::seconds(20)}));

        // The ready box, as the fleet shows it (modal, its own loop); the fleet reads the worker ready meanwhile.
        QMessageBox ready(QMessageBox::Information, QStringLiteral("Ruzid Ivedur ready"),
                          QStringLiteral("Your Ruzid Ivedur is ready: ") + node->name, QMessageBox::Ok, fx->win);
        // Boxes seen by the timer are sorted by time: those that appeared while the ready box was
        // open, which must be none, and those that came once it was closed.
        QStringList over, after;
        bool ready_closed = false;
        // Ticks inside the ready box's own event loop, where the test function itself stands
        // still, and goes on afterwards for the page's question.
        QTimer watch;
        watch.setInterval(20);
        connect(&watch, &QTimer::timeout, &watch, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                // Skips the ready box, boxes that are not on screen, and those already dealt with,
                // as a box may still be visible at the next tick.
                if (!box || box == &ready || !box->isVisible() || box->property("seen").toBool()) continue;
                // Marked before it is answered, so each box is noted once and after.size() counts
                // questions and not ticks.
                box->setProperty("seen", true);
                (ready_closed ? after : over) << box->text();
                // Leave the page (the question's Ok), as a user who reads it may.
                if (QAbstractButton* leave = box->button(QMessageBox::Ok)) leave->click();
                else box->accept();
            }
            // The ready box is closed when the tunnel job is finished and either a load is waiting
            // for boxes or a box has come up over it. The second case ends the wait as well, so a
            // wrong order fails in the check of the texts and not through the time limit.
            const CreateTunnelForExtSvcThread* job = tab->create_tunnel_for_ext_svc_thread;
            const bool reconnected = job && job->isFinished() && tab->web_url && QUrl(*tab->web_url).port() > 0;
            if (ready.isVisible() && reconnected && (!over.isEmpty() || tab->load_waits_for_boxes())) ready.done(QMessageBox::Ok);
        });
        watch.start();
        // Fires once the loop of exec runs, so the fleet's news arrives while the ready box is
        // open. Announcing it before exec would miss the situation under test.
        QTimer::singleShot(0, &ready, [&] {
            listed->ready = true;
            worker_fleet_ops().events().on_cloud_nodes_changed(node->region);
        });
        QTimer::singleShot(vnt_test::ms(180000), &ready, [&] { ready.done(QMessageBox::Cancel); });  // a limit, never the pass
        // Cancel, which the time limit gives, differs from Ok and fails here, so the limit cannot
        // be taken for the expected end.
        QCOMPARE(ready.exec(), int(QMessageBox::Ok));
        // From here on the timer puts new boxes into the other list. exec has returned and no
        // event is handled between the two lines.
        ready_closed = true;
        QVERIFY2(over.isEmpty(), qPrintable(over.join(QStringLiteral(" | "))));
        // Once the box is closed: the page's own question, then the page anew from the service that runs again.
        QTRY_COMPARE_WITH_TIMEOUT(after.size(), 1, 60000);
        QVERIFY2(after[0].contains(QStringLiteral("leave this page")), qPrintable(after[0]));
        QTRY_VERIFY_WITH_TIMEOUT(page_state(QStringLiteral("String(window.before_restart)")) == QStringLiteral("undefined"), 120000);
        QTRY_COMPARE_WITH_TIMEOUT(page_state(QStringLiteral("String(!!(window.Jupyter && Jupyter.notebook && Jupyter.notebook._fully_loaded))")),
                                  QStringLiteral("true"), 120000);
        // The held-back load has been carried out and nothing is left to wait for a box.
        QVERIFY(!tab->load_waits_for_boxes());
    }

    // A tunnel to a worker that is not running reports when its job ends, naming why in the box's details, and
    // the page shows nothing.
    void service_tunnel_failure_reports() {
        // Launched and then stopped, so the node is a real one with its own data and fails just
        // because it is not running.
        vantoracore::CloudNodePtr node = workers.launch();
        QVERIFY(node);
        QVERIFY(vantoracore::api_manager_glbl().stop_node({node}).success);
        QStringList texts, details;
        // In place before the tab is opened. The texts are copied inside the callback, because the
        // box is not to be relied on after it is accepted.
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            texts << box->text();
            details << box->detailedText();
            box->accept();
        });
        auto* tab = add<ExtSvcTab>(ExtSvcTab::create({.tab_id = 72, .tab_name = QStringLiteral("Notebook"), .node = node,
                                                      .svc_name = QStringLiteral("jupyter_lab")}));
        QVERIFY(tab && tab->create_tunnel_for_ext_svc_thread);
        // True although the connection will fail: the job has been started, and its result is not
        // known yet.
        QVERIFY(tab->open());
        QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 1, 60000);
        QVERIFY2(details[0].contains(QStringLiteral("The Ruzid Ivedur is not running")), qPrintable(details[0]));
        QVERIFY2(texts[0].contains(QStringLiteral("Could not connect to Ruzid Ivedur and display the page.")), qPrintable(texts[0]));
        // No address is stored after a failure, so the tab does not pass for one that has a page.
        QVERIFY(!tab->web_url);
    }

    void service_refused_suffix_reports_at_open() {
        auto node = std::make_shared<vantoracore::CloudNode>();
        node->instance_id = QStringLiteral("wn-x");
        // Made without add, as the tab is not meant to be shown. A suffix that climbs out with
        // ".." is refused at creation, but kept as an error in the tab rather than thrown.
        auto made = ExtSvcTab::create(
            {.tab_id = 63, .tab_name = QStringLiteral("Svc"), .node = node, .svc_name = QStringLiteral("jupyter_lab"),
             .url_suffix = QStringLiteral("/../etc")});
        auto* tab = dynamic_cast<ExtSvcTab*>(made.get());
        QVERIFY(tab && tab->url_error);
        // With a refused suffix there is no job at all, so open has nothing to start, shows the
        // kept error in a box and returns false.
        QVERIFY(!tab->create_tunnel_for_ext_svc_thread);
        vnt_test::BoxLog boxes;
        boxes.expect();
        QVERIFY(!tab->open());
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(QStringLiteral("Could not connect to Ruzid Ivedur and display the page.")));
        // Handed over at the end so that cleanup closes it. The raw pointer used above stays
        // valid, as just the ownership moves.
        tabs.push_back(std::move(made));
    }
};

// The classes with Q_OBJECT are defined in this source file and not in a header, so moc's output
// is included at the end, after their definitions.
VNT_TEST_MAIN(TestBrowserTab)
#include "test_browser_tab.moc"
