#pragma once
// Web page tabs: one page of the embedded browser (WebEngine) per tab, with Back, Forward, Reload, Open in
// browser and downloads. The documentation, tutorial and worker service tabs are kinds of it. Without an
// embedded browser every address goes to the system browser and no web tab stays open.
#include "base/tab.h"
#include "base/vn_thread.h"
#include "base/tab_kinds.h"

#include "vantoracore/cloud.h"
#include "vantoracore/tunnels.h"

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QLabel;
class QTimer;
class QVBoxLayout;
class QWebEngineView;
class QWebEnginePage;
class QWebEngineDownloadRequest;
class QWebEngineNewWindowRequest;
class WebEngineUrlRequestInterceptor;
class CreateTunnelForExtSvcThread;

// True when a web view can be made in this process. Otherwise writes "Embedded browser not found. <reason>"
// to standard error: no WebEngine in the build, VNT_NO_WEBENGINE set, or root without --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS (Chromium would end the process then, so this is checked before any WebEngine
// object exists).
bool probe_embedded_browser();

class WebPageTab : public Tab {
    Q_OBJECT
public:
    WebPageTab(int tab_id, const QString& tab_name, const std::optional<QString>& web_url = std::nullopt,
               const QString& tool_tip = QString(), TabState state = TabState::UNKNOWN);
    ~WebPageTab() override;

    static std::unique_ptr<Tab> create(const TabSpec& spec);

    bool web_browser_enabled = false;
    QPointer<QLabel> label_working;
    QPointer<QVBoxLayout> vbox_layout;
    QPointer<QWebEngineView> web_view;
    QPointer<QWebEnginePage> page;
    std::optional<QString> web_url;
    bool downloading_file = false;
    std::optional<QString> download_file_path;
    bool starting_download = false;
    vantoracore::CloudNodePtr node;
    // A tab made for a page's new window: the tab whose page asked, and the worker service its page belongs to
    // (the opener's; empty when the opener shows no worker's service).
    QPointer<WebPageTab> window_opener;
    QString window_service;
    std::optional<QString> window_service_args;
    WebEngineUrlRequestInterceptor* interceptor = nullptr;  // installed on the page, which does not own it
    QByteArray service_token;  // sent in a header to the page's own origin when set (a worker service's)

    void _create_widgets() override;
    void _create_actions() override;
    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions() override;
    void delete_() override;
    void gained_focus() override;
    std::optional<QIcon> icon() const override;
    QStringList get_main_frame_actions_to_hide() const override;

    virtual QString page_name() const;
    virtual QString loading_msg() const;
    // False (after telling the user why) when the system could not open it.
    virtual bool open_in_external_browser(const QString& url);

    // Shows the address embedded, or hands it to the system browser. With inject_jwt_auth_token the page's
    // requests to the address's own origin carry the worker's bearer token (a CoreError when the tab has no
    // worker, before anything loads), and with service_token set they carry it as X-Vantora-Token.
    // With after_boxes (the application's own reload once a worker is back) the page is loaded only once no
    // application box is open: leaving a page may make it ask first, and that question must not cover the box.
    void display_web_page(const QString& url, bool called_from_open = false, bool inject_jwt_auth_token = false,
                          bool after_boxes = false);
    // A load kept until the application's boxes are closed.
    bool load_waits_for_boxes() const { return !m_load_after_boxes.isEmpty(); }

    // Every open page tab that shows a service of `node`: the service's own tabs and the tabs their pages opened
    // (a notebook from Jupyter's tree, New > Python 3), in the order they became the worker's. These are the pages
    // that go when the worker is terminated.
    static QList<WebPageTab*> worker_pages_of(const vantoracore::CloudNode& node);
    // Closes each of them as the user closes a tab (the deck frees it); the tab shown before stays shown.
    static void close_worker_pages(const vantoracore::CloudNode& node);
    // What of their work would end with the worker, asked of the pages themselves: one line per notebook with a
    // cell running or changes not saved ("<path>: a cell is running, changes not saved"). Waits for the pages'
    // answers, at most PAGE_WORK_ANSWER_MS; a page that has not answered by then tells nothing.
    static QStringList work_on_worker_pages(const vantoracore::CloudNode& node);
    static constexpr int PAGE_WORK_ANSWER_MS = 2000;

    void _on_back();
    void _on_forward();
    virtual void _on_reload();
    void _on_open_in_browser();
    void _load_completed();
    void _on_download_requested(QWebEngineDownloadRequest* download);
    void _download_state_changed(QWebEngineDownloadRequest* download);
    // Asks where to save and starts the download; false when nothing was started (refused or cancelled).
    bool _save_download(QWebEngineDownloadRequest* download);
    // A page's link or script that opens a window (a notebook, a file, New in Jupyter's tree): the deck makes
    // a new page tab that shows it, its requests carrying this page's tokens to this page's tunnel only.
    void _on_new_window_requested(QWebEngineNewWindowRequest& request);

protected:
    bool _label_showing() const;
    void _load_after_boxes(const QUrl& url);

protected:
    // Counts the tab among its worker's pages (its node is set); it leaves them when it is destroyed.
    void _join_worker_pages();

private:
    static QList<WebPageTab*>& worker_pages();
    // Takes the window request a page of another tab is making, when there is one (see create).
    void _adopt_new_window();
    void _clear_download();
    // A tab made for a new window whose page has shown nothing (the window only carried a download).
    bool _only_carries_download() const;
    void _close_soon();
    // A window tab of a worker's service: once the worker is ready again after being down, the service is got
    // again (the tunnel keeps its port) and the page loaded anew, as the service's own tab does.
    void _on_window_worker_changed(const vantoracore::CloudRegionPtr& region);
    void _window_reconnected();
    bool m_made_for_window = false;
    bool m_shown_page = false;
    bool m_close_after_download = false;
    bool m_window_worker_was_down = false;
    QPointer<CreateTunnelForExtSvcThread> m_window_tunnel_job;
    QUrl m_load_after_boxes;
    QPointer<QTimer> m_boxes_watch;
};

class HelpTab : public WebPageTab {
    Q_OBJECT
public:
    HelpTab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(),
            TabState state = TabState::UNKNOWN, bool use_development_server = false);
    static std::unique_ptr<Tab> create(const TabSpec& spec);
    // The development server, or the root of the public documentation site.
    static QString address(bool use_development_server);

    QString page_name() const override;
    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
};

class TutorialTab : public WebPageTab {
    Q_OBJECT
public:
    TutorialTab(int tab_id, const QString& tab_name, const QString& tool_tip = QString(),
                TabState state = TabState::UNKNOWN, bool use_development_server = false);
    static std::unique_ptr<Tab> create(const TabSpec& spec);

    QString page_name() const override;
    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
};

// Gets or starts a service on a worker with a local tunnel to it; blocking, on its own thread.
class CreateTunnelForExtSvcThread : public VNThread {
    Q_OBJECT
public:
    CreateTunnelForExtSvcThread(QObject* parent, const QString& svc_name, vantoracore::CloudNodePtr node,
                                const std::optional<QString>& additional_start_args = std::nullopt,
                                OnFinished on_finished = {}, std::optional<QString> success_msg = {},
                                std::optional<QString> error_msg = {});

    QString svc_name;
    vantoracore::CloudNodePtr node;
    std::optional<int> local_port;
    std::optional<QString> additional_start_args;
    std::optional<QJsonObject> options;
    QByteArray service_token;

protected:
    void _run() override;
};

// A worker's notebook, tracking or workflow page through a local tunnel. The tab never stops the service
// or the tunnel: both belong to the tunnel manager.
class ExtSvcTab : public WebPageTab {
    Q_OBJECT
public:
    ExtSvcTab(const QString& svc_name, vantoracore::CloudNodePtr node, int tab_id, const QString& tab_name,
              const QString& url_suffix = QString(), const QString& tool_tip = QString(),
              TabState state = TabState::UNKNOWN);
    static std::unique_ptr<Tab> create(const TabSpec& spec);
    ~ExtSvcTab() override;
    // The open service tabs of `node` (notebook, tracking, workflow), in the order they were made; the pages they
    // opened are not among them (see worker_pages_of).
    static QList<ExtSvcTab*> pages_of(const vantoracore::CloudNode& node);

    QString svc_name;
    QString url_suffix;
    std::optional<QString> url_auth_token;
    std::optional<QString> additional_start_args;
    QString local_url;
    std::optional<QString> url_error;  // the address generator's refusal; open() reports it
    QPointer<CreateTunnelForExtSvcThread> create_tunnel_for_ext_svc_thread;

    // The address template and the tunnel job; called by create() right after init().
    void start();

    bool open(const std::optional<QVariantMap>& open_dict = std::nullopt) override;
    bool open_in_external_browser(const QString& url) override;
    std::pair<std::optional<QStringList>, std::optional<QList<QAction*>>> get_tab_name_right_click_actions() override;
    QString page_name() const override;
    QString loading_msg() const override;
    std::optional<QIcon> icon() const override;
    // A page shown on a port that is no longer its service's live tunnel is got again through the service.
    void _on_reload() override;

    std::optional<QString> _get_additional_start_args() const;
    void _tunnel_conn_finished();
    // Starts the tunnel job again once the tab's worker is ready after having been seen down.
    void _on_worker_changed(const vantoracore::CloudRegionPtr& region);
    // The address a system browser is given (with the service's token); none, after a warning, where a system
    // browser cannot show the service.
    std::optional<QString> _external_address(const QString& url);
    // Without an embedded browser: hands the address to the system browser and tells the user where the page
    // is, as a failure when the desktop did not take it.
    void _open_in_system_browser(const QString& url);

private:
    bool m_watching_worker = false;
    bool m_worker_was_down = false;
    // The tunnel is made again after the worker came back: a page in the system browser keeps its address.
    bool m_reconnecting = false;
};
