#include "tabs/browser_tab.h"

#include "base/app_status.h"
#include "base/file_dialogs.h"
#include "base/icon_store.h"
#include "base/message_box.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "fleet/worker_fleet.h"
#include "fleet/worker_room_hooks.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/tunnels.h"
#include "vantoracore/utils.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QLabel>
#include <QPalette>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <unistd.h>

#ifdef VNT_HAVE_WEBENGINE
#include <QWebEngineCookieStore>
#include <QWebEngineDownloadRequest>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>
#endif

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {

QString origin_of(const QUrl& url) {
    return url.scheme().toLower() + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80));
}

const QString kConnectError = QStringLiteral("Could not connect to Ruzid Ivedur and display the page.");

#ifdef VNT_HAVE_WEBENGINE
// The tab's view: closing destroys its native windows and its children's at once, not when it is deleted.
class TabWebView : public QWebEngineView {
public:
    using QWebEngineView::QWebEngineView;
    void destroy_windows() { destroy(true, true); }
};

// The window a page is asking for while the deck builds the tab that shows it. The deck builds that tab
// synchronously inside the page's request (the request must be answered before the signal returns).
struct WindowRequest {
    QWebEngineNewWindowRequest* request = nullptr;
    WebPageTab* opener = nullptr;
    bool taken = false;
};
WindowRequest* g_window_request = nullptr;
#endif

}  // namespace

#ifdef VNT_HAVE_WEBENGINE
// The origins of the worker service pages open in this process (tunnels on loopback), as many times as pages
// show them. A browser keeps cookies per host, not per port: a service's login cookie (Jupyter's, which its
// kernels' WebSockets need, as the engine adds no header to those) would go to every local program a page
// opens. The engine's cookie filter lets a loopback host's cookies go only to these origins.
std::mutex g_tunnel_origins_mutex;
QHash<QString, int> g_tunnel_origins;

bool loopback_host(const QUrl& url) {
    const QString host = url.host().toLower();
    return host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
}

bool cookies_may_go(const QWebEngineCookieStore::FilterRequest& request) {
    // A page's WebSocket (ws:) has its page's origin (http:).
    const auto tunnel = [](QUrl url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("ws") || scheme == QLatin1String("wss")) {
            const int port = url.port(scheme == QLatin1String("wss") ? 443 : 80);
            url.setScheme(scheme == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
            url.setPort(port);
        }
        return g_tunnel_origins.contains(origin_of(url));
    };
    std::lock_guard<std::mutex> lock(g_tunnel_origins_mutex);
    if (loopback_host(request.origin) && !tunnel(request.origin)) return false;
    // A tunnel's cookies go with its own pages' requests only, never with another local page's.
    if (tunnel(request.origin) && request.firstPartyUrl.isValid() && !request.firstPartyUrl.isEmpty() &&
        loopback_host(request.firstPartyUrl) && !tunnel(request.firstPartyUrl))
        return false;
    return true;
}

void filter_loopback_cookies() {
    static std::once_flag once;
    std::call_once(once, [] { QWebEngineProfile::defaultProfile()->cookieStore()->setCookieFilter(cookies_may_go); });
}

// Adds the worker service's token and, when asked, the worker's bearer token to the requests of one page that go
// to one origin (the tunnel's); links and resources elsewhere never get them. Runs inside WebEngine, where an
// exception would end the process.
class WebEngineUrlRequestInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    WebEngineUrlRequestInterceptor(vantoracore::CloudNodePtr node_, QString origin_, vantoracore::Logger* logger_,
                                   bool bearer_, QByteArray service_token_, const AppState* app_)
        : node(std::move(node_)), origin(std::move(origin_)), logger(logger_), bearer(bearer_),
          service_token(std::move(service_token_)), app(app_) {
        if (service_token.isEmpty()) return;
        std::lock_guard<std::mutex> lock(g_tunnel_origins_mutex);
        ++g_tunnel_origins[origin];
    }
    ~WebEngineUrlRequestInterceptor() override {
        if (service_token.isEmpty()) return;
        std::lock_guard<std::mutex> lock(g_tunnel_origins_mutex);
        if (--g_tunnel_origins[origin] <= 0) g_tunnel_origins.remove(origin);
    }

    vantoracore::CloudNodePtr node;
    QString origin;
    vantoracore::Logger* logger = nullptr;
    bool bearer = false;
    QByteArray service_token;
    const AppState* app = nullptr;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        try {
            if (origin_of(info.requestUrl()) != origin) return;
            if (!service_token.isEmpty()) {
                info.setHttpHeader(QByteArrayLiteral("X-Vantora-Token"), service_token);
                // The worker's built-in pages take this window's theme: one service serves every window.
                const bool dark = app && app->is_dark_mode.load();
                info.setHttpHeader(QByteArrayLiteral("X-Vantora-Theme"), dark ? QByteArrayLiteral("dark") : QByteArrayLiteral("light"));
            }
            if (!bearer || !node) return;
            const QString token = node->get_jwt_access_token();
            if (token.isEmpty()) return;
            info.setHttpHeader(QByteArrayLiteral("Authorization"), (QStringLiteral("Bearer ") + token).toUtf8());
        } catch (...) {
            if (logger) logger->warning(QStringLiteral("Could not add the access token to a page request"), true);
        }
    }
};
#else
class WebEngineUrlRequestInterceptor {};
#endif

bool probe_embedded_browser() {
    QString reason;
#ifndef VNT_HAVE_WEBENGINE
    reason = QStringLiteral("This build has no WebEngine.");
#else
    if (qEnvironmentVariableIsSet("VNT_NO_WEBENGINE")) {
        reason = QStringLiteral("VNT_NO_WEBENGINE is set.");
    } else if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX") &&
               !QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS"))
                    .split(QLatin1Char(' '), Qt::SkipEmptyParts)
                    .contains(QLatin1String("--no-sandbox"))) {
        // Only the environment reaches Chromium's helper processes: an argument the launcher did not hand over
        // would still end the process at the first page.
        reason = QStringLiteral("Running as root needs --no-sandbox (argument or QTWEBENGINE_CHROMIUM_FLAGS).");
    }
#endif
    if (reason.isEmpty()) return true;
    std::fprintf(stderr, "Embedded browser not found. %s\n", reason.toLocal8Bit().constData());
    std::fflush(stderr);
    return false;
}

// ---- WebPageTab

WebPageTab::WebPageTab(int tab_id_, const QString& tab_name_, const std::optional<QString>& web_url_,
                       const QString& tool_tip_, TabState state_)
    : Tab(tab_id_, tab_name_, tool_tip_, state_), web_browser_enabled(probe_embedded_browser()), web_url(web_url_) {}

WebPageTab::~WebPageTab() {
    worker_pages().removeAll(this);
#ifdef VNT_HAVE_WEBENGINE
    // The page may outlive the tab until its deleteLater runs: take the interceptor off it first.
    if (page) page->setUrlRequestInterceptor(nullptr);
    delete interceptor;
    interceptor = nullptr;
#endif
}

std::unique_ptr<Tab> WebPageTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<WebPageTab>(spec.tab_id, spec.tab_name,
                                            spec.web_url.isEmpty() ? std::nullopt : std::optional<QString>(spec.web_url),
                                            spec.tool_tip, spec.state.value_or(TabState::UNKNOWN));
    tab->init();
    if (spec.web_url.isEmpty()) tab->_adopt_new_window();
    return tab;
}

void WebPageTab::_create_widgets() {
    auto* widget = new QWidget(app_status->tab_holder);
    widget->setContentsMargins(0, 0, 0, 0);
    widget->setObjectName(QString(AppDef::TAB_WIDGET_NAME_PREFIX) + QString::number(tab_id));
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(Qt::white));
    widget->setAutoFillBackground(true);
    widget->setPalette(palette);
    tab_widget = widget;

    label_working = new QLabel(widget);
    label_working->setObjectName(QStringLiteral("labelLoading_") + QString::number(tab_id));
    label_working->setAlignment(Qt::AlignCenter | Qt::AlignTop);
    label_working->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label_working->setStyleSheet(app_status->is_dark_mode ? QStringLiteral("padding: 5px; color: gray")
                                                          : QStringLiteral("padding: 5px;"));
    label_working->setText(loading_msg());

    vbox_layout = new QVBoxLayout();
    vbox_layout->setContentsMargins(0, 0, 0, 0);
    vbox_layout->addWidget(label_working);
    widget->setLayout(vbox_layout);

    if (!web_browser_enabled) return;
#ifdef VNT_HAVE_WEBENGINE
    try {
        web_view = new TabWebView(widget);
        filter_loopback_cookies();
        page = new QWebEnginePage(QWebEngineProfile::defaultProfile(), web_view);
        web_view->setPage(page);
    } catch (...) {
        logger->error(QStringLiteral("Not browser enabled"));
    }
    if (!web_view || !page) {
        // A view without a page is no browser: the tab behaves as without one.
        logger->error(QStringLiteral("Not browser enabled"));
        delete web_view.data();
        web_browser_enabled = false;
        return;
    }
    connect(web_view, &QWebEngineView::loadFinished, this, [this](bool ok) {
        if (ok && page && page->url().scheme() != QLatin1String("about")) m_shown_page = true;
        _load_completed();
    });
    connect(page->profile(), &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) { _on_download_requested(download); });
    connect(page, &QWebEnginePage::newWindowRequested, this,
            [this](QWebEngineNewWindowRequest& request) { _on_new_window_requested(request); });
    vbox_layout->addWidget(web_view);
#else
    web_browser_enabled = false;
#endif
}

void WebPageTab::_create_actions() {
    if (!web_browser_enabled) return;
    create_action(QStringLiteral("web_menu"),
                  {.text = page_name(), .icon = icons->cloud_icon, .location = QStringLiteral("main_menu")});
    create_action(QStringLiteral("back"), {.text = QStringLiteral("Back"),
                                           .icon = icons->undo_icon(),
                                           .on_action = [this] { _on_back(); },
                                           .tooltip = QStringLiteral("Go to previous page"),
                                           .shortcut = QStringLiteral("Ctrl+B"),
                                           .menu_parent_name = QStringLiteral("web_menu")});
    create_action(QStringLiteral("forward"), {.text = QStringLiteral("Forward"),
                                              .icon = icons->redo_icon(),
                                              .on_action = [this] { _on_forward(); },
                                              .tooltip = QStringLiteral("Go to next page"),
                                              .menu_parent_name = QStringLiteral("web_menu")});
    create_action(QStringLiteral("reload"), {.text = QStringLiteral("Reload"),
                                             .icon = icons->reload_icon(),
                                             .on_action = [this] { _on_reload(); },
                                             .tooltip = QStringLiteral("Reload current page"),
                                             .shortcut = QStringLiteral("Ctrl+R"),
                                             .menu_parent_name = QStringLiteral("web_menu")});
    create_action(QStringLiteral("open_in_browser"), {.text = QStringLiteral("Open in browser"),
                                                      .icon = icons->browser_icon(),
                                                      .on_action = [this] { _on_open_in_browser(); },
                                                      .tooltip = QStringLiteral("Open current web page in browser"),
                                                      .menu_parent_name = QStringLiteral("web_menu")});
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> WebPageTab::get_tab_name_right_click_actions() {
    static const QStringList names{QStringLiteral("back"), QStringLiteral("forward"), QStringLiteral("reload"),
                                   QStringLiteral("open_in_browser")};
    QList<QAction*> actions;
    for (const auto& action : tab_action_list)
        if (names.contains(action->name) && action->popup_action) actions << action->popup_action.data();
    return {std::nullopt, actions};
}

// The label counts while the user can see it: a tab that is not on screen takes the page's own state.
bool WebPageTab::_label_showing() const { return label_working && label_working->isVisible(); }

void WebPageTab::_on_back() {
#ifdef VNT_HAVE_WEBENGINE
    if (!_label_showing() && web_view) web_view->back();
#endif
}

void WebPageTab::_on_forward() {
#ifdef VNT_HAVE_WEBENGINE
    if (!_label_showing() && web_view) web_view->forward();
#endif
}

void WebPageTab::_on_reload() {
#ifdef VNT_HAVE_WEBENGINE
    if (!_label_showing() && web_view) web_view->reload();
#endif
}

void WebPageTab::_on_open_in_browser() {
    QString url;
    if (_label_showing()) {
        url = web_url.value_or(QString());
    } else {
#ifdef VNT_HAVE_WEBENGINE
        if (page) url = page->url().toString(QUrl::EncodeSpaces);
#endif
    }
    if (url.isEmpty()) {
        message_box->error(QStringLiteral("Service is not ready.."));
        return;
    }
    open_in_external_browser(url);
}

bool WebPageTab::open_in_external_browser(const QString& url) {
    try {
        const QUrl u(url);
        if (u.isLocalFile())
            vantoracore::OSHelper::open_file(u.toLocalFile());
        else
            vantoracore::OSHelper::open_url(url);
        return true;
    } catch (const CoreError& e) {
        const QString msg = QStringLiteral("Could not open the page in the browser: ") + e.message();
        logger->warning(msg);
        message_box->error(msg, {.user_error = true});
        return false;
    }
}

void WebPageTab::gained_focus() {
    if (app_status->toolbar) app_status->toolbar->setVisible(false);
}

std::optional<QIcon> WebPageTab::icon() const { return icons->browser_icon(); }

QStringList WebPageTab::get_main_frame_actions_to_hide() const {
    return {QStringLiteral("copy"),         QStringLiteral("paste"),  QStringLiteral("save"),
            QStringLiteral("save_as"),      QStringLiteral("save_toolbar"), QStringLiteral("rename"),
            QStringLiteral("export_data"), QStringLiteral("apply_steps")};
}

QString WebPageTab::page_name() const { return QStringLiteral("Page"); }
QString WebPageTab::loading_msg() const { return QStringLiteral("Loading.."); }

bool WebPageTab::open(const std::optional<QVariantMap>&) {
    if (!web_url || web_url->isEmpty()) return true;
    if (web_browser_enabled) {
        display_web_page(*web_url, true);
        return true;
    }
    open_in_external_browser(*web_url);
    return false;
}

void WebPageTab::display_web_page(const QString& url, bool called_from_open, bool inject_jwt_auth_token,
                                  bool after_boxes) {
    if (!web_browser_enabled) {
        if (open_in_external_browser(url)) popup_success(QStringLiteral("Opening in your browser"));
        if (!called_from_open) signals()->on_remove_tab(tab_id);
        return;
    }
    // Checked before loading: a page must not start without the header it was asked to carry.
    if (inject_jwt_auth_token && !node)
        throw CoreError(ErrorKind::ValueError,
                        QStringLiteral("To inject auth token a Ruzid Ivedur must be assigned to web page tab"));
#ifdef VNT_HAVE_WEBENGINE
    web_url = url;
    const QUrl qurl(url);
    if (inject_jwt_auth_token || !service_token.isEmpty()) {
        auto* fresh = new WebEngineUrlRequestInterceptor(node, origin_of(qurl), logger, inject_jwt_auth_token, service_token, app_status);
        page->setUrlRequestInterceptor(fresh);
        // The page no longer refers to the earlier one.
        delete interceptor;
        interceptor = fresh;
    }
    if (after_boxes) {
        _load_after_boxes(qurl);
        return;
    }
    m_load_after_boxes.clear();  // an address asked for now replaces a load still waiting
    web_view->setUrl(qurl);
    web_view->show();
#endif
}

void WebPageTab::_load_after_boxes(const QUrl& url) {
#ifdef VNT_HAVE_WEBENGINE
    // A page left by a load may ask whether to leave it (a notebook with unsaved changes): the question is kept
    // for the user, after the box the application shows now (the worker's ready box), never over it.
    m_load_after_boxes = url;
    const auto load = [this] {
        if (QApplication::activeModalWidget() || !web_view || m_load_after_boxes.isEmpty()) return false;
        const QUrl target = std::exchange(m_load_after_boxes, QUrl());
        web_view->setUrl(target);
        web_view->show();
        return true;
    };
    if (load()) return;
    if (!m_boxes_watch) {
        m_boxes_watch = new QTimer(this);
        m_boxes_watch->setInterval(200);
        connect(m_boxes_watch, &QTimer::timeout, this, [this, load] {
            if (m_load_after_boxes.isEmpty() || load()) m_boxes_watch->stop();
        });
    }
    m_boxes_watch->start();
#else
    Q_UNUSED(url);
#endif
}

void WebPageTab::_on_new_window_requested(QWebEngineNewWindowRequest& request) {
#ifdef VNT_HAVE_WEBENGINE
    if (g_window_request) return;  // a page of the tab being made asks again: one tab per request
    const QUrl target = request.requestedUrl();
    // Jupyter's New opens an empty window and sets its address afterwards: such a tab is named after its opener.
    QString name = target.scheme() == QLatin1String("about") ? QString() : target.fileName();
    if (name.isEmpty()) name = tab_name();
    WindowRequest pending{&request, this};
    g_window_request = &pending;
    try {
        signals()->on_open_web_page(name, QString());
    } catch (...) {
        g_window_request = nullptr;
        throw;
    }
    g_window_request = nullptr;
    if (!pending.taken)
        logger->warning(QStringLiteral("A page's new window was not opened: ") + target.toString(QUrl::RemoveQuery));
#else
    Q_UNUSED(request);
#endif
}

void WebPageTab::_adopt_new_window() {
#ifdef VNT_HAVE_WEBENGINE
    if (!g_window_request || !g_window_request->request || g_window_request->taken) return;
    if (!web_browser_enabled || !page || !web_view) return;
    WindowRequest& pending = *g_window_request;
    WebPageTab* opener = pending.opener;
    // The new page is the opener's own service: the same worker and tokens, and they go only to the opener's
    // tunnel (the interceptor's origin), never to an address the new page moves on to elsewhere.
    node = opener->node;
    service_token = opener->service_token;
    window_opener = opener;
    m_made_for_window = true;
    if (const auto* service = dynamic_cast<const ExtSvcTab*>(opener)) {
        window_service = service->svc_name;
        window_service_args = service->additional_start_args;
    } else {
        window_service = opener->window_service;
        window_service_args = opener->window_service_args;
    }
    if (node && !window_service.isEmpty()) {
        _join_worker_pages();
        QPointer<WebPageTab> self(this);
        worker_fleet_ops().events().on_cloud_nodes_changed_connect(this, [self](const vantoracore::CloudRegionPtr& region) {
            if (self) self->_on_window_worker_changed(region);
        });
    }
    const QUrl target = pending.request->requestedUrl();
    const bool empty_window = target.isEmpty() || target.scheme() == QLatin1String("about");
    // An empty window its opener fills in later (Jupyter's New) has to stay the opener's window. The page keeps
    // its interceptor with the web contents it shows, so the interceptor goes on after those are taken over.
    if (empty_window) pending.request->openIn(page);
    if (opener->interceptor) {
        const WebEngineUrlRequestInterceptor& theirs = *opener->interceptor;
        auto* fresh = new WebEngineUrlRequestInterceptor(theirs.node, theirs.origin, logger, theirs.bearer,
                                                         theirs.service_token, theirs.app);
        page->setUrlRequestInterceptor(fresh);
        delete interceptor;
        interceptor = fresh;
    }
    if (!empty_window) {
        // A window with an address is loaded afresh by this page: the window the engine made has already sent
        // its first request, before any tab could give it the tokens.
        web_url = target.toString();
        web_view->setUrl(target);
    }
    pending.taken = true;
    web_view->show();
#endif
}

void WebPageTab::_on_window_worker_changed(const vantoracore::CloudRegionPtr& region) {
    if (!node || !region || !node->region || region->hash_key() != node->region->hash_key()) return;
    bool ready = false;
    for (const vantoracore::CloudNodePtr& n : worker_fleet_ops().get_node_list(region))
        if (n && n->instance_id == node->instance_id) ready = n->ready;
    if (!ready) {
        m_window_worker_was_down = true;
        return;
    }
    if (!m_window_worker_was_down || (m_window_tunnel_job && m_window_tunnel_job->isRunning())) return;
    m_window_worker_was_down = false;
    logger->info(QStringLiteral("Reconnecting page ") + tab_name() + QStringLiteral(" to ") + node->name);
    // The service's own tab may be closed: this tab gets the service itself (the worker starts it once).
    QPointer<WebPageTab> self(this);
    auto* job = new CreateTunnelForExtSvcThread(tab_widget, window_service, node, window_service_args, [self] {
        if (self) self->_window_reconnected();
    });
    m_window_tunnel_job = job;
    thread_slots[QStringLiteral("window_tunnel_thread")] = job;
    job->start();
}

void WebPageTab::_window_reconnected() {
#ifdef VNT_HAVE_WEBENGINE
    CreateTunnelForExtSvcThread* job = m_window_tunnel_job;
    if (!job || !web_view || !page) return;
    if (!job->op_result.success || !job->local_port) {
        // The service's own tab tells the user; a second box for the same event would say nothing new.
        logger->warning(QStringLiteral("Could not reconnect page ") + tab_name() + QStringLiteral(": ") +
                        job->op_result.msg.value_or(QString()));
        return;
    }
    // Only a page on the service's tunnel is shown anew; one that went elsewhere has nothing to reconnect.
    const QUrl shown = page->url();
    if (!interceptor || origin_of(shown) != interceptor->origin) return;
    QUrl again(shown);
    again.setPort(*job->local_port);
    service_token = job->service_token;
    auto* fresh = new WebEngineUrlRequestInterceptor(interceptor->node, origin_of(again), logger, interceptor->bearer,
                                                     job->service_token, interceptor->app);
    page->setUrlRequestInterceptor(fresh);
    delete interceptor;
    interceptor = fresh;
    web_url = again.toString();
    _load_after_boxes(again);
#endif
}

bool WebPageTab::_only_carries_download() const { return m_made_for_window && !m_shown_page; }

void WebPageTab::_close_soon() {
    // After the signal that brought the download has returned: the page goes with the tab.
    QTimer::singleShot(0, this, [this] {
        QTabWidget* holder = app_status ? app_status->tab_holder.data() : nullptr;
        if (!holder || !tab_widget || holder->indexOf(tab_widget) < 0) return;
        const QPointer<WebPageTab> opener = window_opener;
        // Closed as the user closes a tab (the deck frees it, and may delete this object); then the opener shows.
        holder->setCurrentWidget(tab_widget);
        signals()->on_close_current_tab();
        if (opener && opener->tab_widget && holder->indexOf(opener->tab_widget) >= 0)
            holder->setCurrentWidget(opener->tab_widget);
    });
}

void WebPageTab::_load_completed() {
    if (!label_working || label_working->isHidden()) return;
    label_working->hide();
    if (vbox_layout) vbox_layout->removeWidget(label_working);
}

void WebPageTab::_clear_download() {
    download_file_path.reset();
    downloading_file = false;
}

void WebPageTab::_on_download_requested(QWebEngineDownloadRequest* download) {
#ifdef VNT_HAVE_WEBENGINE
    // The profile is shared by every web tab: only the tab whose page asked handles the request.
    if (!download || !page || download->page() != page.data()) return;
    if (_only_carries_download()) {
        // A window opened only for a download (Jupyter's Download) leaves no blank tab: its opener saves the
        // file when it is free, else this tab does and goes once the download has ended.
        WebPageTab* opener = window_opener;
        const bool opener_free = opener && opener->web_browser_enabled && opener->page && !opener->starting_download &&
                                 !opener->downloading_file &&
                                 !(opener->download_file_path && !opener->download_file_path->isEmpty());
        if (opener_free) {
            opener->_save_download(download);
        } else {
            m_close_after_download = true;
            if (_save_download(download)) return;
        }
        _close_soon();
        return;
    }
    _save_download(download);
#else
    Q_UNUSED(download);
#endif
}

bool WebPageTab::_save_download(QWebEngineDownloadRequest* download) {
#ifdef VNT_HAVE_WEBENGINE
    if (!download) return false;
    if (!web_browser_enabled) {
        logger->warning(QStringLiteral("Web browser not enabled"));
        return false;
    }
    if (starting_download) {
        logger->warning(QStringLiteral("User has already started a download file process"));
        return false;
    }
    starting_download = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{starting_download};
    if ((download_file_path && !download_file_path->isEmpty()) || downloading_file) {
        logger->warning(QStringLiteral("Download requested, but still active. Skipping"));
        return false;
    }
    logger->debug(QStringLiteral("Download requested"));
    const QString download_file_name = download->downloadFileName();
    const QString suffix = QFileInfo(download_file_name).suffix();
    QPointer<QWebEngineDownloadRequest> request(download);
    const FileDialogAnswer answer = run_file_dialog({.kind = FileDialogKind::SAVE_FILE,
                                                     .parent = main_frame(),
                                                     .caption = QStringLiteral("Save File"),
                                                     .dir = download_file_name,
                                                     .filter = QStringLiteral("*.") + suffix});
    download_file_path = answer.first();
    if (download_file_path->isEmpty() || !request) return false;
    try {
        // A link, a device, a pipe or a socket there is refused: the finished download's rename would replace it.
        vantoracore::AtomicFile::check_target(QFileInfo(*download_file_path).absoluteFilePath());
    } catch (const vantoracore::CoreError& e) {
        download_file_path.reset();  // not accepted: the engine drops the download
        popup_error(e.message(), {.user_error = true});
        return false;
    }
    downloading_file = true;
    connect(request, &QWebEngineDownloadRequest::stateChanged, this,
            [this, request] { _download_state_changed(request.data()); });
    const QFileInfo target(*download_file_path);
    request->setDownloadDirectory(target.absolutePath());
    request->setDownloadFileName(target.fileName());
    request->accept();
    return true;
#else
    Q_UNUSED(download);
    return false;
#endif
}

void WebPageTab::_download_state_changed(QWebEngineDownloadRequest* download) {
#ifdef VNT_HAVE_WEBENGINE
    if (!download) return;
    try {
        const QString path = download_file_path.value_or(QString());
        switch (download->state()) {
        case QWebEngineDownloadRequest::DownloadInProgress:
            show_status_bar(QStringLiteral("Downloading ") + QFileInfo(path).fileName());
            break;
        case QWebEngineDownloadRequest::DownloadCompleted:
            show_status_bar(QStringLiteral("Finished downloading ") + path);
            open_local_file(path, true);
            _clear_download();
            break;
        case QWebEngineDownloadRequest::DownloadCancelled:
            show_status_bar(QStringLiteral("Cancelled downloading ") + path);
            _clear_download();
            break;
        case QWebEngineDownloadRequest::DownloadInterrupted:
            // Left open, it would refuse every later download of this tab.
            show_status_bar(QStringLiteral("Download of ") + path + QStringLiteral(" failed"));
            _clear_download();
            break;
        default:
            break;
        }
    } catch (...) {
        logger->warning(QStringLiteral("Could not handle download"), true);
        _clear_download();
    }
    // A tab that only carried this download goes once it has ended (and its question was answered).
    const auto state = download->state();
    if (m_close_after_download &&
        (state == QWebEngineDownloadRequest::DownloadCompleted || state == QWebEngineDownloadRequest::DownloadCancelled ||
         state == QWebEngineDownloadRequest::DownloadInterrupted))
        _close_soon();
#else
    Q_UNUSED(download);
#endif
}

void WebPageTab::delete_() {
#ifdef VNT_HAVE_WEBENGINE
    try {
        // The view first, its native windows and its children's at once (the engine's surfaces go with them),
        // then the page, its interceptor taken off before that goes too.
        if (web_view) {
            web_view->deleteLater();
            if (auto* view = dynamic_cast<TabWebView*>(web_view.data())) view->destroy_windows();
            web_view = nullptr;
        }
        if (page) {
            page->setUrlRequestInterceptor(nullptr);
            page->deleteLater();
            page = nullptr;
        }
        delete interceptor;
        interceptor = nullptr;
    } catch (...) {
        logger->warning(QStringLiteral("Could not delete web components"), true);
    }
#endif
    Tab::delete_();
}

// ---- HelpTab, TutorialTab

QString HelpTab::address(bool use_development_server) {
    if (use_development_server) return QStringLiteral("http://127.0.0.1:8000");
    const QUrl help(vantoracore::VNTDocsPageUrl::HELP);
    return help.scheme() + QStringLiteral("://") + help.host();
}

HelpTab::HelpTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_, TabState state_,
                 bool use_development_server)
    : WebPageTab(tab_id_, tab_name_, address(use_development_server), tool_tip_, state_) {}

std::unique_ptr<Tab> HelpTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<HelpTab>(spec.tab_id, spec.tab_name, spec.tool_tip,
                                         spec.state.value_or(TabState::UNKNOWN), spec.use_development_server);
    tab->init();
    return tab;
}

QString HelpTab::page_name() const { return QString(AppDef::HELP_TAB_NAME); }
QString HelpTab::loading_msg() const { return QStringLiteral(".. Loading Vantora AI Documentation .."); }
std::optional<QIcon> HelpTab::icon() const { return icons->help_icon; }

TutorialTab::TutorialTab(int tab_id_, const QString& tab_name_, const QString& tool_tip_, TabState state_,
                         bool use_development_server)
    : WebPageTab(tab_id_, tab_name_,
                 use_development_server ? vantoracore::VNTDocsPageUrl::TUTORIAL_DEV
                                        : vantoracore::VNTDocsPageUrl::TUTORIAL,
                 tool_tip_, state_) {}

std::unique_ptr<Tab> TutorialTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<TutorialTab>(spec.tab_id, spec.tab_name, spec.tool_tip,
                                             spec.state.value_or(TabState::UNKNOWN), spec.use_development_server);
    tab->init();
    return tab;
}

QString TutorialTab::page_name() const { return QString(AppDef::TUTORIAL_TAB_NAME); }
QString TutorialTab::loading_msg() const { return QStringLiteral(".. Loading Vantora AI Tutorial .."); }
std::optional<QIcon> TutorialTab::icon() const { return icons->tutorial_icon(); }

// ---- service pages

CreateTunnelForExtSvcThread::CreateTunnelForExtSvcThread(QObject* parent, const QString& svc_name_,
                                                         vantoracore::CloudNodePtr node_,
                                                         const std::optional<QString>& additional_start_args_,
                                                         OnFinished on_finished_, std::optional<QString> success_msg_,
                                                         std::optional<QString> error_msg_)
    : VNThread(parent, std::move(on_finished_), std::move(success_msg_), std::move(error_msg_)),
      svc_name(svc_name_),
      node(std::move(node_)),
      additional_start_args(additional_start_args_) {}

void CreateTunnelForExtSvcThread::_run() {
    if (!app_status || !app_status->tcp_tunnel_manager)
        throw CoreError(ErrorKind::Internal, QStringLiteral("No tunnel manager"));
    vantoracore::ServiceArgs args;
    args.svc_name = svc_name;
    args.node = node;
    args.auto_start_after_failure = false;
    args.singleton_service_per_node = true;
    args.additional_start_args = additional_start_args.value_or(QString());
    const vantoracore::ServiceResult result = app_status->tcp_tunnel_manager->get_or_start_known_service(args);
    local_port = result.local_port;
    options = result.options;
    service_token = vantoracore::TCPTunnel::service_token(svc_name, *node);
}

ExtSvcTab::ExtSvcTab(const QString& svc_name_, vantoracore::CloudNodePtr node_, int tab_id_, const QString& tab_name_,
                     const QString& url_suffix_, const QString& tool_tip_, TabState state_)
    : WebPageTab(tab_id_, tab_name_, std::nullopt, tool_tip_, state_), svc_name(svc_name_), url_suffix(url_suffix_) {
    node = std::move(node_);
    _join_worker_pages();
}

ExtSvcTab::~ExtSvcTab() = default;

QList<WebPageTab*>& WebPageTab::worker_pages() {
    static QList<WebPageTab*> pages = [] {
        // A worker terminated from the workers tab takes every page of its services with it.
        worker_room_hooks().page_tab_ids_of = [](const vantoracore::CloudNode& node) {
            QList<int> ids;
            for (const WebPageTab* page : worker_pages_of(node)) ids << page->tab_id;
            return ids;
        };
        worker_room_hooks().close_pages_of = [](const vantoracore::CloudNode& node) { close_worker_pages(node); };
        worker_room_hooks().page_work_of = [](const vantoracore::CloudNode& node) { return work_on_worker_pages(node); };
        return QList<WebPageTab*>();
    }();  // GUI thread only
    return pages;
}

void WebPageTab::_join_worker_pages() {
    if (node && !worker_pages().contains(this)) worker_pages().append(this);
}

QList<WebPageTab*> WebPageTab::worker_pages_of(const vantoracore::CloudNode& of) {
    QList<WebPageTab*> out;
    for (WebPageTab* page : worker_pages())
        if (page->node && page->node->same_node(of) && page->state() != TabState::DELETED) out << page;
    return out;
}

void WebPageTab::close_worker_pages(const vantoracore::CloudNode& of) {
    QList<QPointer<WebPageTab>> pages;
    for (WebPageTab* page : worker_pages_of(of)) pages << page;
    QTabWidget* holder = app_status_glbl().tab_holder.data();
    if (!holder) return;
    const QPointer<QWidget> shown = holder->currentWidget();
    for (const QPointer<WebPageTab>& page : pages) {
        if (!page || !page->tab_widget) continue;
        // Closed as the user closes it (the deck frees the tab and its page); a tab the deck no longer shows is
        // closed by none of this, so another tab is never closed in its place.
        if (holder->indexOf(page->tab_widget) < 0) continue;
        holder->setCurrentWidget(page->tab_widget);
        if (holder->currentWidget() != page->tab_widget.data()) continue;
        page->signals()->on_close_current_tab();
    }
    if (shown && holder->indexOf(shown) >= 0) holder->setCurrentWidget(shown);
}

namespace {

#ifdef VNT_HAVE_WEBENGINE
// What a notebook page holds that would end with its worker: its cells running (or waiting to run) and changes
// not saved, as the notebook's own page keeps them (Jupyter Notebook's `dirty`, and the "running" mark of a cell
// from its run until its reply). Empty for any other page.
const QString kNotebookWork = QStringLiteral(R"JS((function () {
    var nb = window.Jupyter && window.Jupyter.notebook;
    if (!nb || !nb.notebook_path || typeof nb.get_cells !== 'function') return '';
    var running = 0;
    nb.get_cells().forEach(function (c) { if (c.element && c.element.hasClass && c.element.hasClass('running')) running++; });
    return JSON.stringify({path: String(nb.notebook_path), running: running, unsaved: !!nb.dirty});
})())JS");
#endif

}  // namespace

QStringList WebPageTab::work_on_worker_pages(const vantoracore::CloudNode& of) {
    QStringList lines;
#ifdef VNT_HAVE_WEBENGINE
    // Every page is asked at once; a page that does not answer within the bound (a page still loading, a renderer
    // that hangs) tells nothing, so a question never waits on it for long.
    struct Asked {
        QPointer<QWebEnginePage> page;
        std::optional<QString> answer;
    };
    auto asked = std::make_shared<std::vector<Asked>>();
    for (WebPageTab* tab : worker_pages_of(of))
        if (tab->page) asked->push_back({tab->page, std::nullopt});
    if (asked->empty()) return lines;
    QEventLoop loop;
    QPointer<QEventLoop> waiting(&loop);
    const auto all_answered = [asked] {
        return std::all_of(asked->begin(), asked->end(), [](const Asked& a) { return a.answer || !a.page; });
    };
    for (std::size_t i = 0; i < asked->size(); ++i)
        (*asked)[i].page->runJavaScript(kNotebookWork, [asked, i, waiting, all_answered](const QVariant& v) {
            (*asked)[i].answer = v.toString();
            if (waiting && all_answered()) waiting->quit();
        });
    if (!all_answered()) {
        QTimer::singleShot(PAGE_WORK_ANSWER_MS, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    for (const Asked& a : *asked) {
        if (!a.answer || a.answer->isEmpty()) continue;
        const QJsonObject o = QJsonDocument::fromJson(a.answer->toUtf8()).object();
        const int running = o.value(QStringLiteral("running")).toInt();
        const bool unsaved = o.value(QStringLiteral("unsaved")).toBool();
        if (running <= 0 && !unsaved) continue;
        QStringList what;
        if (running == 1) what << QStringLiteral("a cell is running");
        if (running > 1) what << QStringLiteral("%1 cells are running").arg(running);
        if (unsaved) what << QStringLiteral("changes not saved");
        const QString line = o.value(QStringLiteral("path")).toString() + QStringLiteral(": ") + what.join(QStringLiteral(", "));
        if (!lines.contains(line)) lines << line;
    }
#else
    (void)of;
#endif
    return lines;
}

QList<ExtSvcTab*> ExtSvcTab::pages_of(const vantoracore::CloudNode& of) {
    QList<ExtSvcTab*> out;
    for (WebPageTab* page : worker_pages_of(of))
        if (auto* service = dynamic_cast<ExtSvcTab*>(page)) out << service;
    return out;
}

std::unique_ptr<Tab> ExtSvcTab::create(const TabSpec& spec) {
    auto tab = std::make_unique<ExtSvcTab>(spec.svc_name, spec.node, spec.tab_id, spec.tab_name, spec.url_suffix,
                                           spec.tool_tip, spec.state.value_or(TabState::UNKNOWN));
    tab->init();
    tab->start();
    return tab;
}

void ExtSvcTab::start() {
    if (!m_watching_worker) {
        m_watching_worker = true;
        // A worker that comes back after a restart runs none of its services: the tunnel job starts them again
        // and the page is shown anew at the same address.
        QPointer<ExtSvcTab> self(this);
        worker_fleet_ops().events().on_cloud_nodes_changed_connect(this, [self](const vantoracore::CloudRegionPtr& region) {
            if (self) self->_on_worker_changed(region);
        });
    }
    additional_start_args = _get_additional_start_args();
    try {
        if (!node) throw CoreError(ErrorKind::ValueError, QStringLiteral("No Ruzid Ivedur given"));
        // The start page is the service's root. The service's token goes in a header, never in the address. The
        // port is the tunnel's own, set once the tunnel is open.
        local_url = vantoracore::TCPTunnel::generate_ext_svc_url(
            svc_name, *node, url_suffix.isEmpty() ? QStringLiteral("/") : url_suffix, false, 0);
    } catch (const CoreError& e) {
        url_error = e.message();
        return;
    }
    QPointer<ExtSvcTab> self(this);
    auto* job = new CreateTunnelForExtSvcThread(tab_widget, svc_name, node, additional_start_args, [self] {
        if (self) self->_tunnel_conn_finished();
    });
    create_tunnel_for_ext_svc_thread = job;
    thread_slots[QStringLiteral("create_tunnel_for_ext_svc_thread")] = job;
    job->start();
}

void ExtSvcTab::_on_worker_changed(const vantoracore::CloudRegionPtr& region) {
    if (!node || !region || !node->region || region->hash_key() != node->region->hash_key()) return;
    bool ready = false;
    for (const vantoracore::CloudNodePtr& n : worker_fleet_ops().get_node_list(region))
        if (n && n->instance_id == node->instance_id) ready = n->ready;
    if (!ready) {
        m_worker_was_down = true;
        return;
    }
    if (!m_worker_was_down || (create_tunnel_for_ext_svc_thread && create_tunnel_for_ext_svc_thread->isRunning())) return;
    m_worker_was_down = false;
    logger->info(QStringLiteral("Reconnecting ") + page_name() + QStringLiteral(" to ") + node->name);
    m_reconnecting = true;
    start();
}

void ExtSvcTab::_on_reload() {
#ifdef VNT_HAVE_WEBENGINE
    const bool job_running = create_tunnel_for_ext_svc_thread && create_tunnel_for_ext_svc_thread->isRunning();
    if (!_label_showing() && page && node && !job_running && app_status && app_status->tcp_tunnel_manager) {
        // Reloaded where it is, a page whose tunnel was replaced would show the browser's error page again.
        const QUrl shown = page->url();
        const bool tunnel_page = interceptor ? origin_of(shown) == interceptor->origin : loopback_host(shown);
        const std::optional<int> live = app_status->tcp_tunnel_manager->tunnel_port(node->instance_id, svc_name);
        if (tunnel_page && (!live || shown.port() != *live)) {
            logger->info(QStringLiteral("Reconnecting ") + page_name() + QStringLiteral(" to ") + node->name);
            start();
            return;
        }
    }
#endif
    WebPageTab::_on_reload();
}

bool ExtSvcTab::open(const std::optional<QVariantMap>& open_dict) {
    if (url_error) {
        popup_error(*url_error, {.intro_msg = kConnectError});
        return false;
    }
    return WebPageTab::open(open_dict);
}

std::optional<QString> ExtSvcTab::_get_additional_start_args() const {
    QString args;
    if (svc_name == QLatin1String("mlflow")) {
        const std::optional<QString> db = core_conf->mlflow__db_conn_str();
        if (db && !db->isEmpty()) args += QStringLiteral(" --backend-store-uri ") + *db + QLatin1Char(' ');
        const std::optional<QString> artifacts = core_conf->mlflow__artifacts_uri();
        if (artifacts && !artifacts->isEmpty())
            args += QStringLiteral(" --default-artifact-root ") + *artifacts +
                    QStringLiteral(" --artifacts-destination ") + *artifacts + QLatin1Char(' ');
    }
    if (args.isEmpty()) return std::nullopt;
    return args;
}

void ExtSvcTab::_tunnel_conn_finished() {
    CreateTunnelForExtSvcThread* job = create_tunnel_for_ext_svc_thread;
    if (!job) return;
    const bool reconnected = std::exchange(m_reconnecting, false);
    if (!job->op_result.success) {
        notify_op_result(job->op_result, {.force_popup = true, .intro_msg = kConnectError});
        return;
    }
    if (!job->local_port) {
        popup_error(kConnectError);
        return;
    }
    const QString port = QString::number(*job->local_port);
    local_url.replace(QStringLiteral("{port}"), port);
    // The address was made before the tunnel existed: it must name the tunnel's own port.
    QUrl url(local_url);
    if (url.isValid() && url.port() != *job->local_port) {
        url.setPort(*job->local_port);
        local_url = url.toString();
    }
    service_token = job->service_token;
    url_auth_token = QString::fromLatin1(job->service_token);
    const bool bearer = node->is_k8s && (svc_name.startsWith(QLatin1String("mlflow")) || svc_name.startsWith(QLatin1String("airflow")));
    if (!web_browser_enabled) {
        // After a worker's restart the page the system browser shows works again at its address (the tunnel
        // keeps its port): opening it once more would give a window, or a box, per page opened before.
        if (reconnected) {
            logger->info(page_name() + QStringLiteral(" is reachable again at ") + QUrl(local_url).adjusted(QUrl::RemoveQuery).toString());
            return;
        }
        _open_in_system_browser(local_url);
        signals()->on_remove_tab(tab_id);
        return;
    }
    try {
        display_web_page(local_url, false, bearer, reconnected);
    } catch (const CoreError& e) {
        popup_error(e.message(), {.intro_msg = kConnectError});
    }
}

std::optional<QString> ExtSvcTab::_external_address(const QString& url) {
    // A system browser cannot be given a header: its first address carries the service's token (never the
    // worker's own), which the service then keeps in a cookie for its loopback port.
    const bool jwt = node && node->is_k8s && !svc_name.startsWith(QLatin1String("jupyter"));
    if (!jwt && url_auth_token && !url_auth_token->isEmpty()) {
        const int q = url.indexOf(QLatin1Char('?'));
        return url + (q > 0 ? QStringLiteral("&token=") : QStringLiteral("?token=")) +
               QString::fromLatin1(QUrl::toPercentEncoding(*url_auth_token));
    }
    if (node && node->is_k8s) {
        message_box->warning(QStringLiteral(
            "This service type on a k8s Ruzid Ivedur cannot be displayed on an external browser.\n\nPlease use a "
            "central service (not hosted inside a Ruzid Ivedur), or another Ruzid Ivedur type, such as local docker "
            "or AWS AMI, if you must use an external browser."));
        return std::nullopt;
    }
    return url;
}

bool ExtSvcTab::open_in_external_browser(const QString& url) {
    const std::optional<QString> address = _external_address(url);
    return address && WebPageTab::open_in_external_browser(*address);
}

void ExtSvcTab::_open_in_system_browser(const QString& url) {
    const std::optional<QString> address = _external_address(url);
    if (!address) return;
    // The desktop only says whether it took the address, not whether a browser showed it: the box always gives
    // the tunnel's address. The token stays out of the text and the log; the details hold the whole address.
    const bool with_token = *address != url;
    const QString tail = with_token ? QStringLiteral("; the address with its access token is in the details.")
                                    : QStringLiteral(".");
    const QString details = with_token ? QStringLiteral("The address with its access token:\n") + *address : QString();
    try {
        vantoracore::OSHelper::open_url(*address);
    } catch (const CoreError& e) {
        const QString why = QStringLiteral("Could not open %1 in your browser: %2").arg(page_name(), e.message());
        logger->warning(why + QStringLiteral(" (") + url + QLatin1Char(')'));
        message_box->error(why + QStringLiteral("\n\nOpen ") + url + QStringLiteral(" in a browser") + tail,
                           {.details = details, .user_error = true});
        return;
    }
    message_box->information(QStringLiteral("Opening in your browser: ") + url +
                                 QStringLiteral("\n\nIf no browser opens, open this address in one") + tail,
                             {.details = details});
}

std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> ExtSvcTab::get_tab_name_right_click_actions() {
    if (svc_name != QLatin1String("jupyter_lab")) return WebPageTab::get_tab_name_right_click_actions();
    QList<QAction*> actions;
    for (const auto& action : tab_action_list)
        if ((action->name == QLatin1String("reload") || action->name == QLatin1String("open_in_browser")) &&
            action->popup_action)
            actions << action->popup_action.data();
    return {std::nullopt, actions};
}

QString ExtSvcTab::page_name() const {
    if (svc_name == QLatin1String("jupyter_lab")) return QStringLiteral("Ruzid Ivedur Jupyter Notebook");
    if (svc_name == QLatin1String("mlflow")) return QStringLiteral("Ruzid Ivedur MLflow UI");
    if (svc_name == QLatin1String("airflow")) return QStringLiteral("Ruzid Ivedur Airflow UI");
    return WebPageTab::page_name();
}

QString ExtSvcTab::loading_msg() const {
    if (svc_name == QLatin1String("jupyter_lab"))
        return QStringLiteral(".. Preparing Jupyter Lab Service on Ruzid Ivedur ..");
    if (svc_name == QLatin1String("mlflow")) return QStringLiteral(".. Preparing MLflow Service on Ruzid Ivedur ..");
    if (svc_name == QLatin1String("airflow")) return QStringLiteral(".. Preparing Airflow Service on Ruzid Ivedur ..");
    return WebPageTab::loading_msg();
}

std::optional<QIcon> ExtSvcTab::icon() const {
    if (svc_name == QLatin1String("jupyter_lab")) return icons->jupyter_icon();
    if (svc_name == QLatin1String("mlflow")) return icons->mlflow_icon();
    if (svc_name == QLatin1String("airflow")) return icons->airflow_icon();
    return WebPageTab::icon();
}
