// The web roads of the real main window with the embedded browser present, run as the launcher runs the
// application: the web engine gets the sandbox flag only from the launcher's argument, so Help and Docs open
// in tabs and never end the process. The tutorial goes to the system browser, or says why it cannot.
#include "sheet_fixture.h"
#include "test_common.h"

#include "frame/app_launcher.h"
#include "tabs/browser_tab.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QUrl>

#ifdef VNT_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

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

class TestWebRoads : public QObject, public vnt_test::MainWinDriver {
    Q_OBJECT

    QTemporaryDir dir;

    WebPageTab* tab_named(const QString& name) const {
        return dynamic_cast<WebPageTab*>(win->tab_deck->get_tab_by_name(name));
    }
    void click_toolbar(QAction* action) {
        QWidget* button = win->toolbar->widgetForAction(action);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(dir.isValid());
        prepare_application(dir);
    }
    void init() { start_window(); }
    void cleanup() { close_window(); }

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
        QVERIFY(loaded.wait(60000) || !loaded.isEmpty());
        QCOMPARE(win->tab_holder->count(), tabs + 1);

        win->tab_holder->setCurrentIndex(0);
        win->action_help_menu->trigger();
        QTRY_COMPARE(win->tab_holder->currentWidget(), docs->tab_widget.data());
        QCOMPARE(win->tab_holder->count(), tabs + 1);
        QVERIFY(system_browser.urls.isEmpty());
        QVERIFY(watcher->boxes.isEmpty());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
#endif

    // The tutorial opens where its setting says: the system browser; when none can open it, a box says so.
    void tutorial_goes_to_the_browser_or_says_why() {
        BrowserCatcher system_browser;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &system_browser, "handle");
        win->action_tutorial_menu->trigger();
        QTRY_COMPARE(system_browser.urls.size(), 1);
        QCOMPARE(system_browser.urls[0], QUrl(vantoracore::VNTDocsPageUrl::TUTORIAL));
        QVERIFY(watcher->boxes.isEmpty());
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));

        // No browser to hand it to (the offscreen platform opens nothing by itself).
        win->action_tutorial_menu->trigger();
        QTRY_COMPARE(watcher->boxes.size(), 1);
        QVERIFY2(watcher->boxes[0].text.startsWith(QStringLiteral("Could not open the tutorial in the browser: ")),
                 qPrintable(watcher->boxes[0].text));
    }
};

VNT_TEST_MAIN(TestWebRoads)
#include "test_web_roads.moc"
