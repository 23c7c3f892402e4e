// The local container page over fake docker, podman and terminal programs first on PATH: engine state,
// pulled images, the engine choice stored by Save, overlapping checks, the pull and the newer-version question.
#include "test_common.h"
#include "box_log.h"
#include "answer_next.h"
#include "fake_engine.h"

#include "base/app_status.h"
#include "base/shared.h"
#include "base/signal_hub.h"
#include "base/thread_registry.h"
#include "fleet/worker_fleet.h"
#include "base/image_version.h"
#include "settings/pref_pages.h"
#include "ui_ui_container_page_form.h"

#include "vantoracore/conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/regions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <memory>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

using vantoracore::core_conf_glbl;

namespace {

// A null thread pointer counts as an ended check, so this turns false once the page has dropped
// the last of its three current threads. It follows the page's current pointers alone: a check
// that a newer one has replaced can still be running while this answers false, which
// the_newest_check_is_shown makes use of.
bool checks_running(const SettingsContainerWidget& page) {
    return page._check_container_status_thread || page._check_vnt_container_image_thread ||
           page._check_vnt_available_container_image_thread;
}

// Builds the text the page's command label must show, character for character:
// pull_command("podman", "latest") gives "podman pull ", then the worker image reference, then
// ":latest".
QString pull_command(const QString& engine, const QString& tag) {
    return engine + QStringLiteral(" pull ") + vantoracore::DeploymentUrls::WORKER_IMAGE_REF + QLatin1Char(':') + tag;
}

// An engine whose first status answer waits for a gate and says "not running"; every later one says "running".
// Helpers are made in creation order on the GUI thread, so the first one belongs to the page's first status job.
struct GatedEngine : vantoracore::ContainerHelper {
    // Starts with no permits, so the first acquire() blocks until a test calls release(). It is
    // static because the factory hands its objects to the page, and the test has no pointer to the
    // one that waits.
    static inline QSemaphore gate{0};
    // Outlives a single test, being static, so a test sets it back to 0 before it installs the
    // factory. Without that the next helper would get a serial above 1 and no status answer would
    // wait. The plain increment relies on helpers being made on one thread.
    static inline int made = 0;
    const int serial = ++made;
    // Blocks the thread that calls it when serial is 1, so it has to be called from a check's own
    // thread; on the GUI thread it would stop the test that is to open the gate.
    bool container_is_running() override {
        if (serial == 1) {
            gate.acquire();
            return false;
        }
        return true;
    }
    // An empty list says that the listing worked and found nothing, which is different from
    // std::nullopt, the answer for a listing that failed. Neither this nor the tag answer waits
    // for the gate, so the two image checks can end while the first status check is held.
    std::optional<QStringList> list_vnt_container_image_versions() override { return QStringList(); }
    ImageTags get_image_tags(const QString&) override { return {QStringLiteral("latest"), std::nullopt}; }
};

// The calling thread in a network namespace of its own in which a listener of this object holds every loopback
// port a tunnel could take: the services' own ports and the whole range the kernel picks a free port from. What the
// thread starts meanwhile (the fake engine's programs, a launch job) starts there too. The thread goes back to the
// machine's namespace when the object goes; the machine's ports are never touched. `why` says why it could not be
// made (no right to make a namespace here).
class NoLoopbackPorts {
public:
    // Each step that fails leaves its reason in `why` and returns, with the object in a state the
    // destructor can undo. The handle on the present namespace is opened before unshare(), because
    // afterwards /proc/thread-self would name the new one and there would be no way back. The path
    // goes through thread-self since unshare() moves the calling thread and not the whole process.
    NoLoopbackPorts() {
        m_home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_home < 0 || ::unshare(CLONE_NEWNET) != 0) {
            why = QStringLiteral("no network namespace of its own: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // Set before the steps that can still fail, so that a thread whose port range could not be
        // written is taken back to its old namespace too.
        m_moved = true;
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        // The range belongs to the network namespace, so the machine's own setting stays as it is.
        // Narrowing it to 60000 and 60001 means that two listeners use up every port the kernel
        // could pick by itself. QFile buffers the write, so flush() is what brings out a refusal
        // by the kernel.
        if (!range.open(QIODevice::WriteOnly) || range.write("60000 60001\n") < 0 || !range.flush()) {
            why = QStringLiteral("the namespace's port range could not be set");
            return;
        }
        // The two ports of the narrowed range come first, then the three ports the warning text
        // names for the services. The loop goes on after a failure, so with several failures `why`
        // names the last port that could not be held.
        for (int port : {60000, 60001, 8888, 5000, 8080}) {
            m_held.push_back(std::make_unique<QTcpServer>());
            if (!m_held.back()->listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
                why = QStringLiteral("port %1 could not be held in the namespace").arg(port);
        }
    }
    // Lets the ports go, moves the thread back, then closes the handle that setns() needed. It has
    // to run on the thread that made the object, because setns() acts on its caller. Failing to
    // return is fatal: the tests that follow would run in the wrong namespace and fail for reasons
    // that have nothing to do with them.
    ~NoLoopbackPorts() {
        m_held.clear();
        if (m_moved && ::setns(m_home, CLONE_NEWNET) != 0) qFatal("could not go back to the machine's network namespace");
        if (m_home >= 0) ::close(m_home);
    }
    // A copy would hold the same descriptor and close it a second time, and its destructor would
    // also try to switch the namespace. With the copy operations deleted and no move declared, the
    // object stays where it was made.
    NoLoopbackPorts(const NoLoopbackPorts&) = delete;
    NoLoopbackPorts& operator=(const NoLoopbackPorts&) = delete;
    // Empty when the namespace is set up and all five ports are held. A caller reads it before
    // relying on the object, since the constructor reports a failure in no other way.
    QString why;

private:
    // -1 means that no handle was opened, and the destructor then has nothing to close.
    int m_home = -1;
    bool m_moved = false;
    // A QTcpServer is a QObject and can be neither copied nor moved, so the vector owns pointers.
    // Destroying a server stops its listening, which is how clear() frees the ports.
    std::vector<std::unique_ptr<QTcpServer>> m_held;
};

}  // namespace

// Each test sets up what the fake engine answers and what the global configuration holds, builds a
// page, lets its check threads end and then reads the widgets. The checks run on threads and
// report back through the event loop, so results are polled with the QTRY macros instead of being
// read straight after a click. The configuration, the https handler and the page's "already
// offered" flag are shared by the whole process; init() puts the engine choice, the support tick
// and that flag back before every data row.
class TestPrefContainer : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEngine> engine;
    vnt_test::LogCapture log;
    // The addresses handed to record_open, in order. init() empties it, so a test can compare the
    // whole list with what it expects to have been opened.
    QList<QUrl> opened;

public Q_SLOTS:
    // Has to be a slot with this very name, because QDesktopServices::setUrlHandler() finds its
    // receiver's method by the text "record_open".
    void record_open(const QUrl& url) { opened << url; }

private:
    // A page built over the current settings, with its first three checks ended.
    std::unique_ptr<SettingsContainerWidget> settled_page() {
        // Built over whatever the fake engine and the configuration hold at this moment, so a test
        // has to set both first. It is shown because isVisible() is false for all children of a
        // window that is not.
        auto page = std::make_unique<SettingsContainerWidget>(nullptr);
        page->show();
        // When the wait times out, QTRY_VERIFY_WITH_TIMEOUT leaves its function with a bare
        // return, which does not compile in one that returns a pointer. The lambda takes that
        // return. So a timeout marks the test as failed, yet the caller still gets its page and
        // runs on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000); }();
        return page;
    }

private Q_SLOTS:
    void initTestCase() {
        // Sends https addresses to this object in place of the desktop's browser, so a test can
        // see what would have been opened and no window appears.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open");
        log.start(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/container.log"));
    }
    // The handler is kept for the whole process and points at this object, so it is removed while
    // the object still exists.
    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    void init() {
        // Runs before every data row as well as before every plain test, so the scenario and the
        // recorded calls of one row do not reach the next.
        engine = std::make_unique<FakeEngine>();
        opened.clear();
        core_conf_glbl().set_container__engine(QStringLiteral("docker"));
        core_conf_glbl().set_cloud__local_container_enabled(true);
        // The function gives a reference to the flag, so the assignment clears it. Left true by an
        // earlier test, it would keep the newer-version question from being asked in the tests
        // that wait for it.
        SettingsContainerWidget::newer_version_offered() = false;
    }
    void cleanup() {
        // Drops the factory a test may have installed, so the next page gets its helper the
        // ordinary way and reaches the fake programs again. It runs here and not in the test
        // because a failed check leaves the test early, while cleanup() still runs.
        vantoracore::ContainerHelper::set_factory({});
        engine.reset();
    }

    // Start New on the container region with no image asks whether to get one, with Yes and No: Yes opens
    // this page (the settings' container tab), No does nothing.
    void start_new_without_an_image_asks_yes_or_no_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QStringList>("opened_tabs");
        QTest::newRow("yes") << int(QMessageBox::Yes) << QStringList{QStringLiteral("container_tab")};
        QTest::newRow("no") << int(QMessageBox::No) << QStringList{};
    }
    void start_new_without_an_image_asks_yes_or_no() {
        QFETCH(int, answer);
        QFETCH(QStringList, opened_tabs);
        engine->set_scenario(true, QStringList{});
        const vantoracore::CloudRegionPtr region = vantoracore::CloudRegions::get_local_container_region();
        QVERIFY(region);
        QStringList tabs;
        // The lambda below writes to `tabs` by reference. `context` is declared after the list and
        // so is destroyed before it, and a connection tied to it cannot outlive what the lambda
        // writes to.
        QObject context;
        app_status_glbl().signals->connect_to_on_settings(&context, [&tabs](const QString&, const QString& tab, bool) { tabs << tab; });
        QStringList buttons;
        QString title;
        // Set up before the launch, so the answer is in place whenever the box appears. The '&'
        // that marks a shortcut key is taken out of the button texts, and the texts are sorted
        // further down because the order of the buttons depends on the platform's style.
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            for (QAbstractButton* b : box->buttons()) buttons << b->text().remove(QLatin1Char('&'));
            box->button(static_cast<QMessageBox::StandardButton>(answer))->click();
        });
        worker_fleet_glbl().launch_local_container(region);
        QTRY_VERIFY_WITH_TIMEOUT(!title.isEmpty(), 20000);
        QCOMPARE(title, QStringLiteral("No Vantora AI container image"));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"No", "Yes"}));
        QCOMPARE(tabs, opened_tabs);
    }

    // Start New names a service's port only when the service then cannot use it. With 127.0.0.1:8080 held by
    // another process the workflow page's tunnel listens on another port: the plain "on its way" box. Where no
    // loopback port can be had at all (every one held, the default ones too) no tunnel could listen: the warning
    // names each service and its port.
    void start_new_names_a_port_only_when_its_service_cannot_use_one_data() {
        QTest::addColumn<bool>("no_port_at_all");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("8080 held by another process")
            << false << "Starting Ruzid Ivedur" << "Starting your Ruzid Ivedur.\n\nIt should be ready in less than a minute.";
        // Namespace and ports are taken for this row alone. The services and the ports in the text
        // stand in the same order: jupyter_lab 8888, mlflow 5000, airflow 8080.
        QTest::newRow("no loopback port left")
            << true << "Starting Ruzid Ivedur"
            << "Starting your Ruzid Ivedur.\nIt should be ready in less than a minute.\n\njupyter_lab, mlflow, airflow services might "
               "not work.\nNo port on this computer could be opened for their pages: neither their ports 8888, 5000, 8080 nor "
               "any other.";
    }
    void start_new_names_a_port_only_when_its_service_cannot_use_one() {
        QFETCH(bool, no_port_at_all);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // Another process holds 8080 (once whatever held it before, another suite's tunnel, has let it go).
        QProcess holder;
        // The script tries to bind every 0.1 seconds until the port is free and prints its line
        // only after listen(), so a line on its output proves that the port is held. flush=True is
        // needed because Python buffers output to a pipe and the line would otherwise sit there
        // during the sleep. The sleep of 600 seconds ends the helper even if nobody kills it.
        holder.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import socket, time\n"
                                                           "s = socket.socket()\n"
                                                           "while True:\n"
                                                           "    try:\n        s.bind(('127.0.0.1', 8080)); break\n"
                                                           "    except OSError:\n        time.sleep(0.1)\n"
                                                           "s.listen(1); print('holding', flush=True); time.sleep(600)\n")});
        // Runs on every way out, the early returns of a failed check and of QSKIP included.
        // Waiting after kill() makes sure the process is gone, and with it its hold on 8080,
        // before the next row starts its own holder.
        const auto end_holder = qScopeGuard([&] {
            holder.kill();
            holder.waitForFinished(5000);
        });
        VNT_VERIFY_WAIT(vnt_test::wait_started(holder, vnt_test::ms(10000)));
        QTRY_VERIFY2_WITH_TIMEOUT(holder.canReadLine(), "127.0.0.1:8080 never came free to be held", 120000);
        {
            // Here a failed listen() is the wanted result: it shows from this process that the
            // port is taken. The block ends the probe at once, so it cannot be the one holding the
            // port if the check goes wrong.
            QTcpServer probe;
            QVERIFY2(!probe.listen(QHostAddress::LocalHost, 8080), "127.0.0.1:8080 is free");
        }
        engine->set_scenario(true, QStringList{QStringLiteral("2.0.0")});
        QString shown_title, shown_text;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            shown_title = box->windowTitle();
            shown_text = box->text();
            box->accept();
        });
        {
            // The optional makes the namespace for one row only, and the block keeps the GUI
            // thread in it just for the launch call. Threads and processes started by that call
            // inherit the namespace and stay there after this thread has gone back. A machine that
            // allows no namespace skips the row, and the object's destructor still runs on the way
            // out.
            std::optional<NoLoopbackPorts> none;
            if (no_port_at_all) {
                none.emplace();
                if (!none->why.isEmpty()) QSKIP(qPrintable(none->why));
            }
            worker_fleet_glbl().launch_local_container(vantoracore::CloudRegions::get_local_container_region());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shown_text.isEmpty(), 20000);
        QCOMPARE(shown_title, title);
        QCOMPARE(shown_text, text);
        // The fake engine's run answers no container: the launch ends in its error, closed as it shows.
        QTRY_VERIFY_WITH_TIMEOUT(thread_manager_glbl().dynamic_threads().empty(), 30000);
        // An error box still on screen would stay open into the next row, where the search for a
        // visible box could find it in place of the new one.
        if (QMessageBox* left = vnt_test::visible_top<QMessageBox>()) left->done(QDialog::Rejected);
    }

    void engine_state_data() {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("running") << true << true;
        QTest::newRow("not running") << false << true;
        QTest::newRow("not running, support off") << false << false;
    }
    void engine_state() {
        QFETCH(bool, running);
        QFETCH(bool, enabled);
        engine->set_scenario(running, QStringList{});
        core_conf_glbl().set_cloud__local_container_enabled(enabled);
        auto page = settled_page();
        QCOMPARE(page->container_is_running, running);
        // The engine's state shows only while support is ticked; the mark only beside a running engine.
        QCOMPARE(!page->ui->container_header_ok_img_label->isHidden(), running && enabled);
        // isHidden() reads the widget's own flag and does not look at its parents, while
        // isVisible(), used for the panels below, also needs every parent to be shown. For the row
        // "not running, support off" the expected values are false && false here and !false &&
        // false for the not-ready panel, so neither shows.
        QCOMPARE(!page->ui->container_ready_label->isHidden(), running && enabled);
        QCOMPARE(page->ui->container_not_ready_widget->isVisible(), !running && enabled);
        QCOMPARE(page->ui->container_engine_widget->isVisible(), enabled);
        QCOMPARE(page->ui->vnt_image_groupbox->isVisible(), enabled);
    }

    void support_box_shows_panels_and_stores_nothing() {
        engine->set_scenario(false, QStringList{});
        core_conf_glbl().set_cloud__local_container_enabled(false);
        auto page = std::make_unique<SettingsContainerWidget>(nullptr);
        page->show();
        // Before any check has ended the support rule alone holds.
        for (QWidget* w : {static_cast<QWidget*>(page->ui->container_header_ok_img_label),
                           static_cast<QWidget*>(page->ui->vnt_image_groupbox),
                           static_cast<QWidget*>(page->ui->container_engine_widget),
                           static_cast<QWidget*>(page->ui->container_not_ready_widget)})
            QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
        // The click goes near the left edge, onto the box itself. A click in the middle, QTest's
        // default, can land beside the text of a wide check box, where it does nothing.
        QTest::mouseClick(page->ui->enable_containers_check, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(page->ui->enable_containers_check->isChecked());
        for (QWidget* w : {static_cast<QWidget*>(page->ui->vnt_image_groupbox),
                           static_cast<QWidget*>(page->ui->container_engine_widget),
                           static_cast<QWidget*>(page->ui->container_not_ready_widget)})
            QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        // No check mark beside an engine that does not run.
        QVERIFY(!page->ui->container_header_ok_img_label->isVisible());
        QVERIFY(!page->ui->container_ready_label->isVisible());
        // The tick was changed on the page and save() was not called, so the stored value must
        // still be the false set at the start.
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), false);
    }

    void pulled_images_data() {
        // Three different answers: std::nullopt for a listing that fails, an empty list for one
        // that finds nothing, and a list of versions. The first two must lead to the same page.
        QTest::addColumn<std::optional<QStringList>>("images");
        QTest::addColumn<QString>("listed");  // empty: the form's texts
        QTest::newRow("listing fails") << std::optional<QStringList>() << QString();
        QTest::newRow("none") << std::optional<QStringList>(QStringList{}) << QString();
        QTest::newRow("one") << std::optional<QStringList>(QStringList{"2.1.0"}) << QStringLiteral("2.1.0");
        QTest::newRow("two") << std::optional<QStringList>(QStringList{"2.1.0", "2.2.0"})
                             << QStringLiteral("2.1.0, 2.2.0");
    }
    void pulled_images() {
        QFETCH(std::optional<QStringList>, images);
        QFETCH(QString, listed);
        // A page that showed images before goes back to the form's texts when none are found.
        engine->set_scenario(true, QStringList{"2.0.0"});
        auto page = settled_page();
        // Makes sure the page really showed an image before the scenario changes. Without it the
        // rows that expect the form's texts would also pass on a page that had never left them.
        QVERIFY(page->ui->vnt_container_header_ok_img_label->isVisible());
        engine->set_scenario(true, images);
        QTest::mouseClick(page->ui->refresh_vnt_container_images_button, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
        const QString text = page->ui->vnt_container_image_label->text();
        QCOMPARE(page->ui->vnt_container_header_ok_img_label->isVisible(), !listed.isEmpty());
        if (listed.isEmpty()) {
            // No registry publishes the image: the page says how it is built, with its real tag.
            QVERIFY(text.contains(QStringLiteral("No Vantora AI container image found.")));
            QVERIFY2(text.contains(QStringLiteral("vantora/worker:") + QString(AppDef::APP_VERSION)), qPrintable(text));
            QVERIFY2(text.contains(QStringLiteral("<b>make image</b>")), qPrintable(text));
            QVERIFY(!text.contains(QStringLiteral("pull")));
            QCOMPARE(page->ui->pull_button->text(), page->pull_button_original_text);
        } else {
            // Compares the label's raw rich text, so the line breaks and the indentation inside it
            // count: for the row "two" the sentence must end in "2.1.0, 2.2.0" and be followed by
            // the closing tag, a line break and twelve spaces.
            QVERIFY2(text.startsWith(QStringLiteral("<html><head/><body>\n            <p>You have successfully pulled "
                                                    "image(s): ") + listed + QStringLiteral("</p>\n            <p>")),
                     qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("\n            help page</a>")));
            QCOMPARE(page->ui->pull_button->text(), QStringLiteral(" Pull a fresh container image"));
        }
    }

    // The image text shows whole at the page's size; its help link opens the browser, or says where to go
    // when none opens.
    void image_text_and_its_help_link_data() {
        QTest::addColumn<std::optional<QStringList>>("images");
        QTest::addColumn<bool>("browser");
        QTest::newRow("no image") << std::optional<QStringList>(QStringList{}) << true;
        QTest::newRow("pulled, browser opens") << std::optional<QStringList>(QStringList{"2.1.0"}) << true;
        QTest::newRow("pulled, no browser") << std::optional<QStringList>(QStringList{"2.1.0"}) << false;
    }
    void image_text_and_its_help_link() {
        QFETCH(std::optional<QStringList>, images);
        QFETCH(bool, browser);
        engine->set_scenario(true, images);
        auto page = settled_page();
        // The resize reaches the layout through events, so they are processed before the label is
        // measured; otherwise its old size would be compared.
        page->resize(page->sizeHint());
        QCoreApplication::processEvents();
        QLabel* label = page->ui->vnt_container_image_label;
        QVERIFY(label->isVisible());
        // heightForWidth() gives the height the wrapped text needs at the label's present width. A
        // smaller height would cut off the last lines.
        QVERIFY2(label->height() >= label->heightForWidth(label->width()),
                 qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
        // Both kinds of row hold a list, so the optional can be read without a check. The text for
        // no image has no link to follow, and the row ends here.
        if (images->isEmpty()) return;
        const QRegularExpressionMatch href = QRegularExpression(QStringLiteral("href=\"([^\"]+)\"")).match(label->text());
        QVERIFY(href.hasMatch());
        // No handler answers: as a computer without a web browser.
        if (!browser) QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "no_such_slot");
        // init() does not set the handler again, so without this guard a failure in the row
        // without a browser would leave the later tests with a slot that does not exist.
        const auto restore = qScopeGuard([this] { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "record_open"); });
        vnt_test::BoxLog boxes;
        if (!browser) boxes.expect();
        // Sends the label's own signal with the address taken from its text, so the test does not
        // depend on where the link is drawn.
        Q_EMIT label->linkActivated(href.captured(1));
        if (browser) {
            QCOMPARE(opened, QList<QUrl>{QUrl(href.captured(1))});
            QVERIFY(boxes.texts.isEmpty());
        } else {
            QVERIFY(opened.isEmpty());
            QCOMPARE(boxes.texts, QStringList{QStringLiteral("Could not open a web browser to show the container help page.\n\n"
                                                             "Please open this address in a browser:\n\n") +
                                              href.captured(1)});
        }
    }

    void refresh_buttons_start_their_checks() {
        auto page = settled_page();
        // settled_page() has already made the engine run several commands. The count is taken so
        // that the calls of the click alone can be looked at later.
        const qsizetype before = engine->calls().size();
        QTest::mouseClick(page->ui->refresh_container_status_button, Qt::LeftButton);
        // The thread is in place as soon as the click returns. That matters for a test that clicks
        // and then waits for checks_running() to turn false: the wait cannot pass before the check
        // has started.
        QVERIFY(page->_check_container_status_thread);
        QVERIFY(!page->_check_vnt_container_image_thread && !page->_check_vnt_available_container_image_thread);
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
        QList<QStringList> calls = engine->calls().mid(before);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].mid(0, 2), (QStringList{"docker", "info"}));
    }

    void engine_choice_waits_for_save_data() {
        QTest::addColumn<bool>("enabled");
        QTest::newRow("support on") << true;
        QTest::newRow("support off") << false;
    }
    void engine_choice_waits_for_save() {
        QFETCH(bool, enabled);
        core_conf_glbl().set_cloud__local_container_enabled(enabled);
        auto page = settled_page();
        // Checked first because the loop below would pass without comparing anything if no call
        // had been recorded.
        QVERIFY(!engine->calls().isEmpty());
        for (const QStringList& c : engine->calls()) QCOMPARE(c.value(0), QStringLiteral("docker"));
        const qsizetype before = engine->calls().size();
        page->ui->container_eng_combo->setCurrentText(QStringLiteral("Podman"));
        // Nothing is stored until the dialog saves; the checks ask the engine shown.
        QCOMPARE(core_conf_glbl().container__engine(), QStringLiteral("docker"));
        QCOMPARE(core_conf_glbl().cloud__local_container_enabled(), enabled);
        QVERIFY(checks_running(*page));
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
        QCOMPARE(page->ui->container_eng_combo->currentText(), QStringLiteral("Podman"));
        // Collects the subcommands without order or repeats, since the checks run on separate
        // threads and their calls may come in any order. "info" is the status check and "images"
        // the listing; both must have gone to podman.
        QSet<QString> commands;
        for (const QStringList& c : engine->calls().mid(before)) {
            QCOMPARE(c.value(0), QStringLiteral("podman"));
            commands << c.value(1);
        }
        QCOMPARE(commands, (QSet<QString>{"info", "images"}));
        QCOMPARE(page->ui->pull_command_label->text(), pull_command(QStringLiteral("podman"), QStringLiteral("latest")));
        page->save();
        QCOMPARE(core_conf_glbl().container__engine(), QStringLiteral("podman"));
        bool local_region = false;
        // True when at least one region in the fleet's list is a local container. After save()
        // that has to agree with the support tick, so the row with support off must find none.
        for (const auto& r : worker_fleet_glbl().get_region_list()) local_region = local_region || r->is_local_container;
        QCOMPARE(local_region, enabled);
    }

    void stored_engine_fill() {
        // Podman shows without saving; until the version check ends the command is Docker's for "latest".
        core_conf_glbl().set_container__engine(QStringLiteral("podman"));
        // Holds the fake engine's calls, so the checks cannot end before the texts the page starts
        // with have been read.
        engine->hold();
        {
            // This page is not shown, since only texts are compared. The block destroys it before
            // the second half changes the stored engine and builds another page.
            SettingsContainerWidget page(nullptr);
            QCOMPARE(page.ui->container_eng_combo->currentText(), QStringLiteral("Podman"));
            QCOMPARE(page.ui->pull_command_label->text(), pull_command(QStringLiteral("docker"), QStringLiteral("latest")));
            engine->release();
            QTRY_VERIFY_WITH_TIMEOUT(!checks_running(page), 20000);
            QCOMPARE(page.ui->pull_command_label->text(), pull_command(QStringLiteral("podman"), QStringLiteral("latest")));
        }
        // A stored text of another spelling is reported, shown as the core reads it, and replaced by save.
        core_conf_glbl().config().set(QStringLiteral("container"), QStringLiteral("engine"), QStringLiteral("Docker"));
        log.mark();
        auto page = settled_page();
        QVERIFY(log.since_mark().contains(QStringLiteral("Unknown engine Docker in core.conf")));
        QCOMPARE(page->ui->container_eng_combo->currentText(), QStringLiteral("Docker"));
        page->save();
        // Reads the raw text in the configuration and not the typed getter, so it shows that
        // save() really replaced the "Docker" stored above, although nobody touched the combo box.
        QCOMPARE(*core_conf_glbl().config().get(QStringLiteral("container"), QStringLiteral("engine")), QStringLiteral("docker"));
    }

    void the_newest_check_is_shown() {
        GatedEngine::made = 0;
        vantoracore::ContainerHelper::set_factory([] { return std::make_unique<GatedEngine>(); });
        SettingsContainerWidget page(nullptr);
        page.show();
        // Watches the first thread without owning it: a QPointer turns null when the object is
        // deleted, and that is how the test learns that the overtaken check is over.
        QPointer<CheckContainerStatusThread> first = page._check_container_status_thread;
        QVERIFY(first);
        QTest::mouseClick(page.ui->refresh_container_status_button, Qt::LeftButton);
        QVERIFY(page._check_container_status_thread != first);
        // Ends although the first check is still waiting at the gate, because the page now points
        // at the second status thread. That second check got serial 2 and answered "running" at
        // once.
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(page), 20000);
        QVERIFY(page.container_is_running);
        QVERIFY(first);  // still held
        // Lets the overtaken check finish with its late "not running". The wait for its thread to
        // be deleted comes next, and the state is read again after it: had the old answer been
        // taken over, container_is_running would now be false.
        GatedEngine::gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 20000);
        QVERIFY(page.container_is_running);
        QVERIFY(page.ui->container_ready_label->isVisible());
        QVERIFY(!page.ui->container_not_ready_widget->isVisible());
    }

    void pull_opens_a_terminal() {
        auto page = settled_page();
        const QString command = pull_command(QStringLiteral("docker"), QStringLiteral("latest"));
        QCOMPARE(page->ui->pull_command_label->text(), command);
        vnt_test::BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(page->ui->pull_button, Qt::LeftButton);
        QCOMPARE(boxes.titles, QStringList{QStringLiteral("Starting pull")});
        QVERIFY(boxes.texts.value(0).startsWith(QStringLiteral("Opening a terminal window to start pulling")));
        // The terminal's shell gets the engine and the image as its own arguments.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->calls().isEmpty() && engine->calls().last().value(0) == QLatin1String("x-terminal-emulator"),
                                 20000);
        const QStringList argv = engine->calls().last();
        // argv[4], the shell script itself, is left out of both comparisons. The arguments after
        // `sh -c script` become $0, $1 and $2, so here $0 is "sh", $1 the engine and $2 the image
        // with its tag; they are handed to the script as arguments and not written into it.
        QCOMPARE(argv.mid(0, 4), (QStringList{"x-terminal-emulator", "-e", "/bin/sh", "-c"}));
        QCOMPARE(argv.mid(5), (QStringList{"sh", "docker", vantoracore::DeploymentUrls::WORKER_IMAGE_REF + QStringLiteral(":latest")}));
    }

    void pull_without_a_terminal_gives_the_command() {
        engine->remove(QStringLiteral("x-terminal-emulator"));
        auto page = settled_page();
        vnt_test::BoxLog boxes;
        boxes.expect();
        QTest::mouseClick(page->ui->pull_button, Qt::LeftButton);
        QCOMPARE(boxes.texts.size(), 1);
        QVERIFY(boxes.texts[0].contains(QStringLiteral("Could not open the terminal window to pull container image.")));
        // The box has to end in the same command the page shows, so that a user without a terminal
        // window can copy it from there.
        QVERIFY(boxes.texts[0].endsWith(QStringLiteral("run the below command:\n\n") + page->ui->pull_command_label->text()));
    }

    void newer_worker_asks_to_update_data() {
        QTest::addColumn<int>("answer");
        QTest::newRow("yes") << int(QMessageBox::Yes);
        QTest::newRow("no") << int(QMessageBox::No);
    }
    void newer_worker_asks_to_update() {
        QFETCH(int, answer);
        const QString app_version(AppDef::APP_VERSION);
        // Versions are made from the app's own, so the test holds for each release: an app version
        // 3.4.5 would give "3.4", the suitable image "3.4.0" and the newer one "4.0.0".
        const QString mm = app_version.section(QLatin1Char('.'), 0, 1);
        const QString suitable = mm + QStringLiteral(".0");
        const QString newer = QString::number(app_version.section(QLatin1Char('.'), 0, 0).toInt() + 1) + QStringLiteral(".0.0");
        engine->set_scenario(true, QStringList{suitable, newer});
        QString command_behind;
        // The page does not exist yet when the answer is set up, so the lambda reaches it through
        // this pointer and copes with a null.
        SettingsContainerWidget* shown = nullptr;
        vnt_test::BoxLog boxes;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            // Read while the box is open, this shows that the page had already put the suitable
            // version in its command before it asked, and not as a result of the answer.
            command_behind = shown ? shown->ui->pull_command_label->text() : QString();
            boxes.texts << box->text();
            boxes.titles << box->windowTitle();
            box->button(QMessageBox::StandardButton(answer))->click();
        });
        // settled_page() would run the event loop before `shown` could be set, and the box may
        // come up during that wait. So the page is built by hand here.
        auto page = std::make_unique<SettingsContainerWidget>(nullptr);
        shown = page.get();
        page->show();
        QTRY_COMPARE_WITH_TIMEOUT(boxes.titles, QStringList{QStringLiteral("New version available")}, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
        QCOMPARE(command_behind, pull_command(QStringLiteral("docker"), suitable));
        QCOMPARE(boxes.texts[0], QStringLiteral("A newer Vantora AI Ruzid Ivedur version ") + newer +
                                     QStringLiteral(" is available and it is not compatible with your app version ") +
                                     app_version +
                                     QStringLiteral("\n\nWould you like to open the download page to update your app?"));
        QCOMPARE(page->ui->pull_command_label->text(), pull_command(QStringLiteral("docker"), suitable));
        QCOMPARE(opened, answer == QMessageBox::Yes ? QList<QUrl>{QUrl(vantoracore::DeploymentUrls::DOWNLOAD_PAGE)}
                                                    : QList<QUrl>{});
    }

    // The offer is made once a session: opening the page again runs the checks without asking again.
    void newer_worker_is_offered_once() {
        const QString app_version(AppDef::APP_VERSION);
        const QString newer = QString::number(app_version.section(QLatin1Char('.'), 0, 0).toInt() + 1) + QStringLiteral(".0.0");
        engine->set_scenario(true, QStringList{newer});
        int asked = 0;
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            ++asked;
            box->button(QMessageBox::No)->click();
        });
        {
            auto page = settled_page();
            // The question may still be on its way when the checks have ended, so the count is
            // polled. The page lives until the offer has been made and answered.
            QTRY_COMPARE_WITH_TIMEOUT(asked, 1, 20000);
        }
        vnt_test::BoxLog boxes;
        boxes.expect(QMessageBox::No);  // answers a second offer, should one come
        auto again = settled_page();
        QCOMPARE(asked, 1);
        QVERIFY(boxes.texts.isEmpty());
        // The one pulled image is of the next major version and does not suit this app, so the
        // command falls back to "latest".
        QCOMPARE(again->ui->pull_command_label->text(), pull_command(QStringLiteral("docker"), QStringLiteral("latest")));
    }

    void page_opens_while_the_engine_hangs() {
        engine->hold();
        auto page = std::make_unique<SettingsContainerWidget>(nullptr);
        page->show();
        QVERIFY(QTest::qWaitForWindowExposed(page.get()));
        // The engine holds every call, so a call on this thread would not have returned.
        QVERIFY(checks_running(*page));
        // Follows checks_running() above, which is also true for the image checks alone; this one
        // needs the status thread to be set and really at work.
        QVERIFY(page->_check_container_status_thread->isRunning());
        // init() switched support on, so this click takes the tick away. The panel has to hide
        // while the engine is still held, which shows that the page handles input during a check.
        QTest::mouseClick(page->ui->enable_containers_check, Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!page->ui->vnt_image_groupbox->isVisible());
        // Opens the engine again before the page goes out of scope, so its threads can end while
        // the page they report to still exists.
        engine->release();
        QTRY_VERIFY_WITH_TIMEOUT(!checks_running(*page), 20000);
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so no header brings in its meta-object code;
// the .moc include below has to stay at the end, after the full class.
VNT_TEST_MAIN(TestPrefContainer)
#include "test_pref_container.moc"
