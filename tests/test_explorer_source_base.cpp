// The data source framework: the connection manager base with its teardown and script runner, the base
// connection view and navigation pane, the factory, and the minimal kinds, preview and worker selector.
#include "test_common.h"

#include "core_error_of.h"
#include "real_worker.h"
#include "worker_double.h"

#include "base/asset_bundle.h"
#include "base/message_box.h"
#include "base/notifier.h"
#include "base/sampling_settings_widget.h"
#include "base/thread_registry.h"
#include "explorer/shared_panes.h"
#include "explorer/local_files.h"
#include "explorer/preview.h"
#include "explorer/relational_db.h"
#include "explorer/s3_bucket.h"
#include "explorer/source_base.h"
#include "explorer/source_factory.h"
#include "explorer/source_view.h"
#include "explorer/worker_files.h"
#include "explorer/worker_selector.h"
#include "fleet/worker_fleet.h"

#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/regions.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSplitter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <thread>
#include <type_traits>

using namespace vantoracore;

namespace {

// ---- a test kind --------------------------------------------------------------------------------------------

// A navigation pane whose hide/display swap two inner widgets while the pane stays in place.
class SwapNavWidget : public Exp2ConnNavBaseWidget {
public:
    using Exp2ConnNavBaseWidget::Exp2ConnNavBaseWidget;
    QLabel* tree = new QLabel(QStringLiteral("tree"), this);
    QLabel* loading = new QLabel(QStringLiteral("loading"), this);
    void hide() override {
        tree->setVisible(false);
        loading->setVisible(true);
    }
    void display() override {
        tree->setVisible(true);
        loading->setVisible(false);
    }
};

// How the test view builds itself.
enum class ViewShape { Base, NoNavigator, StoresNoNavigator, Replaced };

// What the six pane fields and the layout looked like when create_widgets began.
struct FieldsAtBuild {
    bool layout_and_splitter = false;
    bool panes_none = false;
};

class TestConnWidget : public Exp2ConnBaseWidget {
public:
    TestConnWidget(QWidget* parent, std::shared_ptr<Explore2Task> task, WebsClientManagerPtr mgr, DefinedConnectionPtr conn,
                   ViewShape shape_)
        : Exp2ConnBaseWidget(parent, std::move(task), std::move(mgr), std::move(conn)), shape(shape_) {}
    ViewShape shape;
    FieldsAtBuild at_build;
    int register_events_calls = 0;
    QPointer<Exp2ConnNavBaseWidget> unstored_navigator;

    void create_widgets() override {
        at_build.layout_and_splitter = conn_vl && conn_splitter && conn_vl->indexOf(conn_splitter) < 0;
        at_build.panes_none = !wn_widget && !preview_widget && !sampling_settings_widget && !selected_key_widget &&
                              !action_buttons_widget && !navigation_widget;
        if (shape != ViewShape::Replaced) return Exp2ConnBaseWidget::create_widgets();
        // Its own layout: the worker selector and the splitter with the navigation pane only.
        wn_widget = new Exp2WorkerNodeWidget(this);
        conn_vl->addWidget(wn_widget);
        create_navigation_widgets(conn_splitter);
        conn_vl->addWidget(conn_splitter);
    }
    void create_navigation_widgets(QWidget* parent) override {
        if (shape == ViewShape::NoNavigator) return Exp2ConnBaseWidget::create_navigation_widgets(parent);
        auto* nav = new SwapNavWidget(parent, explore2_task, webs_client_mgr, conn);
        if (shape == ViewShape::StoresNoNavigator)
            unstored_navigator = nav;
        else
            navigation_widget = nav;
    }
    void register_events() override { ++register_events_calls; }
};

// What the manager's fields held while create_conn_widget ran.
struct FieldsAtView {
    bool ran = false;
    QString uuid;
    ConnConfPtr conn_conf;
    CloudRegionPtr region;
    CloudNodePtr node;
    bool has_webs_client_mgr = false, has_message_box = false, has_events = false, has_api_manager = false;
    bool has_notifier = false, has_thread_manager = false, has_task = false, has_holder = false;
    bool result_none = false, path_none = false, conn_widget_none = false;
};

class TestConnMgr : public Exp2ConnMgr {
public:
    TestConnMgr(DefinedConnectionPtr conn, std::shared_ptr<Explore2Task> task, QWidget* holder, CloudNodePtr node = nullptr,
                ViewShape shape_ = ViewShape::Base)
        : Exp2ConnMgr(std::move(conn), std::move(task), holder, std::move(node)), shape(shape_) {}
    ViewShape shape;
    FieldsAtView at_view;
    int on_display_calls = 0, un_register_calls = 0;

    void create_conn_widget() override {
        at_view.ran = true;
        at_view.uuid = uuid;
        at_view.conn_conf = conn_conf;
        at_view.region = region;
        at_view.node = node;
        at_view.has_webs_client_mgr = webs_client_mgr != nullptr;
        at_view.has_message_box = message_box != nullptr;
        at_view.has_events = events != nullptr;
        at_view.has_api_manager = api_manager == &api_manager_glbl();
        at_view.has_notifier = notifier == &notifier_glbl();
        at_view.has_thread_manager = thread_manager == &thread_manager_glbl();
        at_view.has_task = explore2_task != nullptr;
        at_view.has_holder = conn_holder_widget != nullptr;
        at_view.result_none = explore2_result == nullptr;
        at_view.path_none = !selected_path.has_value();
        at_view.conn_widget_none = conn_widget.isNull();
        auto* view = new TestConnWidget(conn_holder_widget, explore2_task, webs_client_mgr, conn, shape);
        view->init();
        conn_widget = view;
    }
    void _on_display() override { ++on_display_calls; }
    void refresh() override {}
    void _un_register_events() override { ++un_register_calls; }
    void on_new_folder() override {}
    void on_nav_tree_item_delete_request() override {}
    TestConnWidget* view() const { return static_cast<TestConnWidget*>(conn_widget.data()); }
};

// A kind that forgot its view.
class ViewlessConnMgr : public Exp2ConnMgr {
public:
    using Exp2ConnMgr::Exp2ConnMgr;
    void _on_display() override {}
    void refresh() override {}
    void _un_register_events() override {}
    void on_new_folder() override {}
    void on_nav_tree_item_delete_request() override {}
};

// A kind that lacks one of the operations every kind supplies cannot be created.
class NoRefreshConnMgr : public Exp2ConnMgr {
public:
    using Exp2ConnMgr::Exp2ConnMgr;
    void _on_display() override {}
    void _un_register_events() override {}
    void on_new_folder() override {}
    void on_nav_tree_item_delete_request() override {}
};
// A kind whose create_conn_widget stores no view.
class UnstoredViewConnMgr : public ViewlessConnMgr {
public:
    using ViewlessConnMgr::ViewlessConnMgr;
    void create_conn_widget() override {}
};
static_assert(std::is_abstract_v<Exp2ConnMgr> && std::is_abstract_v<NoRefreshConnMgr> &&
              !std::is_abstract_v<ViewlessConnMgr>);

// ---- fixtures -----------------------------------------------------------------------------------------------

std::shared_ptr<DefinedConnection> make_conn(ConnConfPtr conf, const QString& uuid = QStringLiteral("conn-uuid-1")) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->uuid = uuid;
    conn->name = QStringLiteral("Sales data");
    conn->region = local_region();
    conn->conn_conf = std::move(conf);
    return conn;
}

std::shared_ptr<DefinedConnection> node_file_conn(const QString& path = QStringLiteral("/home/ubuntu/a.csv")) {
    return make_conn(std::make_shared<NodeFileConnConf>(path));
}

std::shared_ptr<Explore2Task> load_task() { return std::make_shared<Explore2Task>(Explore2Mode::LOAD); }

// A region without workers: the database source's selector then binds none, and a given worker stays.
class NoWorkersFleet : public WorkerFleetOps {
public:
    CloudAppManagerEvents own_events;
    QList<CloudRegionPtr> get_region_list(bool) override { return {local_region()}; }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr&) const override { return {}; }
    CloudRegionPtr get_preferred_region() override { return local_region(); }
    void launch_with_dialog(const CloudRegionPtr&, std::optional<QString>, std::optional<QString>) override {}
    CloudAppManagerEvents& events() override { return own_events; }
};

// A worker record the tests never contact.
CloudNodePtr paper_node(const QString& uuid = QStringLiteral("paper-node")) {
    auto node = std::make_shared<CloudNode>();
    node->name = QStringLiteral("paper");
    node->uuid = uuid;
    node->instance_id = uuid;
    node->region = local_region();
    return node;
}

// Configurations of the factory's table that core has no class for.
class DerivedLocalConf : public LocalFileConnConf {
public:
    DerivedLocalConf() { conn_type = VNTConn::POSTGRESQL; }
};
class DerivedS3Conf : public S3ConnConf {
public:
    DerivedS3Conf() { conn_type = VNTConn::MYSQL; }
};
class OtherKindConf : public ConnConf {
public:
    explicit OtherKindConf(VNTConn kind) : ConnConf(kind) {}
    QString friendly_desc() const override { return QStringLiteral("other"); }
    QString friendly_long_desc() const override { return QStringLiteral("other"); }
    ConnConfPtr clone() const override { return std::make_shared<OtherKindConf>(*this); }
};

// Every message box the code under test shows, recorded and closed as it appears. Unlike answer_next it keeps
// watching for as long as it lives, so a test can also tell that no further box came; its timer goes with it.
struct ShownBox {
    QString text, title, details;
    QImage picture;  // the box kind's picture
};
class BoxRecorder : public QObject {
public:
    BoxRecorder() {
        m_timer.setInterval(10);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible() || box->property("vnt_recorded").toBool()) continue;
                box->setProperty("vnt_recorded", true);
                ShownBox shown{box->text(), box->windowTitle(), box->detailedText(), box->iconPixmap().toImage()};
                (shown.text == start_text ? starts : finishes).push_back(shown);
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }
    // A quick job's finish box can show while its start box is still open: the two are kept apart.
    std::vector<ShownBox> starts, finishes;
    static inline const QString start_text = QStringLiteral("Starting running script");

private:
    QTimer m_timer;
};

// The double for faults a real worker cannot give on demand: a session that cannot be had, a send that
// throws, an answer held until the test lets it go. Sessions are paper clients that never reach a worker.
class ScriptDouble : public vnt_test::WorkerDouble {
public:
    bool refuse_session = false;
    bool throw_on_send = false;
    QSemaphore* send_gate = nullptr;
    std::atomic<int> create_worker_calls{0};

    WorkerResult create_worker(CloudNodePtr node) override {
        ++create_worker_calls;
        if (refuse_session) return {nullptr, std::nullopt, OPResult::fail(QStringLiteral("No session today")), QString()};
        return {std::make_shared<WebsClient>(node, QStringLiteral("7")), QStringLiteral("7"), OPResult::ok(),
                QStringLiteral("w-uuid")};
    }
    ResponsePtr get_response(const Request& request, WebsClientPtr webs_client) override {
        if (request.type() == QLatin1String("RunScriptRequest")) {
            if (send_gate) send_gate->acquire();
            if (throw_on_send) {
                record(request);
                throw CoreError(ErrorKind::OSError, QStringLiteral("The line went dead"));
            }
        }
        return WorkerDouble::get_response(request, std::move(webs_client));
    }
};

Response script_answer(const QString& type, OPResult result, std::optional<QString> out, std::optional<QString> err) {
    Response r;
    r.type = type;
    r.op_result = std::move(result);
    if (out) r.body.insert(QStringLiteral("std_out"), *out);
    if (err) r.body.insert(QStringLiteral("std_err"), *err);
    return r;
}

const QString kDoneText = QStringLiteral("Your script completed running successfully");
const QString kWarnText = QStringLiteral(
    "Your script completed running with some potential errors or warnings.\n\nPlease check details for more information.");

QImage picture_of(MsgBoxType type) {
    MsgBox box(nullptr);
    const std::optional<QPixmap> pixmap = box.get_pixmap(type);
    return pixmap ? pixmap->toImage() : QImage();
}

}  // namespace

Q_DECLARE_METATYPE(ViewShape)
Q_DECLARE_METATYPE(Response)

class TestExp2SourceBase : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    vnt_test::LogCapture log;
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> holder;

private Q_SLOTS:
    void initTestCase() {
        qInitResources();
        QVERIFY(m_dir.isValid());
        workers.init();
        log.start(m_dir.filePath(QStringLiteral("vantora.log")), true);
    }

    void init() {
        holder = std::make_unique<QWidget>();
        holder->resize(500, 800);
        new QVBoxLayout(holder.get());
        holder->show();
        log.mark();
    }
    void cleanup() { holder.reset(); }

    // ---- manager: construction, display, hide ------------------------------------------------------------

    void fields_when_the_view_is_built_data() {
        QTest::addColumn<bool>("with_node");
        QTest::newRow("no worker") << false;
        QTest::newRow("a worker") << true;
    }
    void fields_when_the_view_is_built() {
        QFETCH(bool, with_node);
        const DefinedConnectionPtr conn = node_file_conn();
        const CloudNodePtr node = with_node ? paper_node() : nullptr;
        const auto task = load_task();
        TestConnMgr mgr(conn, task, holder.get(), node);
        QVERIFY(!mgr.at_view.ran);  // construction alone builds no view
        mgr.init();

        const FieldsAtView& f = mgr.at_view;
        QVERIFY(f.ran);
        QCOMPARE(f.uuid, QStringLiteral("conn-uuid-1"));
        QCOMPARE(f.region, conn->region);
        QCOMPARE(f.node, node);
        QCOMPARE(f.has_webs_client_mgr, with_node);
        QVERIFY(f.has_message_box && f.has_api_manager && f.has_notifier && f.has_thread_manager && f.has_task &&
                f.has_holder);
        QVERIFY(f.result_none && f.path_none && f.conn_widget_none);
        QVERIFY(!f.has_events);  // events come after the view
        QVERIFY(mgr.events);

        // Its own copy of the configuration: what a kind writes into it never reaches the defined connection.
        QVERIFY(f.conn_conf && f.conn_conf != conn->conn_conf);
        // It names the saved connection it was read through; the rest is the connection's own.
        QCOMPARE(f.conn_conf->defined_conn_uuid, QStringLiteral("conn-uuid-1"));
        const ConnConfPtr unnamed = f.conn_conf->clone();
        unnamed->defined_conn_uuid.clear();
        QVERIFY(*unnamed == *conn->conn_conf);
        std::static_pointer_cast<NodeFileConnConf>(mgr.conn_conf)->file_path = QStringLiteral("/home/ubuntu/b.csv");
        QCOMPARE(std::static_pointer_cast<NodeFileConnConf>(conn->conn_conf)->file_path, QStringLiteral("/home/ubuntu/a.csv"));

        QCOMPARE(mgr.webs_client_mgr != nullptr, with_node);
        if (with_node) QCOMPARE(mgr.webs_client_mgr->node(), node);
        QVERIFY(mgr.conn_widget);
        QCOMPARE(mgr.conn_widget->parentWidget(), holder.get());
        QVERIFY(mgr.conn_widget->isHidden());
        QCOMPARE(mgr.view()->webs_client_mgr, mgr.webs_client_mgr);
        QCOMPARE(mgr.view()->register_events_calls, 1);
        QVERIFY(!mgr.explore2_result);
        QVERIFY(!mgr.selected_path);
        QCOMPARE(mgr.explore2_task, task);
        QVERIFY(!mgr.can_install_driver());
        mgr.on_install_driver();  // changes nothing
        QVERIFY(!mgr.can_install_driver());
    }

    void editable_follows_the_connection() {
        const auto conn = node_file_conn();
        TestConnMgr mgr(conn, load_task(), holder.get());
        mgr.init();
        QVERIFY(mgr.is_editable());
        conn->editable = false;
        QVERIFY(!mgr.is_editable());
    }

    void display_runs_the_hook_every_time_hide_never() {
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get());
        mgr.init();
        holder->layout()->addWidget(mgr.conn_widget);
        mgr.display();
        QVERIFY(mgr.conn_widget->isVisible());
        QCOMPARE(mgr.on_display_calls, 1);
        mgr.display();  // already shown: the hook runs again
        QCOMPARE(mgr.on_display_calls, 2);
        mgr.hide();
        QVERIFY(!mgr.conn_widget->isVisible());
        mgr.hide();
        QCOMPARE(mgr.on_display_calls, 2);
        // The holder may destroy the view first; the manager stays usable.
        delete mgr.conn_widget.data();
        mgr.display();
        mgr.hide();
        QCOMPARE(mgr.on_display_calls, 3);
    }

    void construction_errors() {
        // No configuration: a clear error, no manager.
        auto bare = std::make_shared<DefinedConnection>();
        bare->uuid = QStringLiteral("bare");
        auto none = vnt_test::error_of([&] { TestConnMgr mgr(bare, load_task(), holder.get()); });
        QVERIFY(none);
        QCOMPARE(none->kind(), ErrorKind::ValueError);
        QCOMPARE(none->message(), QStringLiteral("A connection without a configuration cannot be opened"));
        none = vnt_test::error_of([&] { Exp2ConnMgrFactory::create(bare, holder.get(), load_task(), nullptr); });
        QVERIFY(none);
        QCOMPARE(none->kind(), ErrorKind::ValueError);

        // A kind without create_conn_widget fails while its view is built, with the base's bare error.
        ViewlessConnMgr viewless(node_file_conn(), load_task(), holder.get());
        const auto no_view = vnt_test::error_of([&] { viewless.init(); });
        QVERIFY(no_view);
        QCOMPARE(no_view->kind(), ErrorKind::Internal);
        QCOMPARE(no_view->message(), QString());
        QVERIFY(!viewless.events);
        UnstoredViewConnMgr unstored(node_file_conn(), load_task(), holder.get());
        const auto unstored_error = vnt_test::error_of([&] { unstored.init(); });
        QVERIFY(unstored_error);
        QCOMPARE(unstored_error->kind(), ErrorKind::Internal);
        QCOMPARE(unstored_error->message(), QStringLiteral("Exp2ConnMgr for uuid: conn-uuid-1 built no connection view"));

        // A view kind without create_navigation_widgets fails the same way, and so does its manager.
        TestConnMgr no_nav(node_file_conn(), load_task(), holder.get(), nullptr, ViewShape::NoNavigator);
        const auto nav_error = vnt_test::error_of([&] { no_nav.init(); });
        QVERIFY(nav_error);
        QCOMPARE(nav_error->kind(), ErrorKind::Internal);
        QCOMPARE(nav_error->message(), QString());
    }

    void events_carry_the_manager() {
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get());
        mgr.init();
        QStringList heard;
        QObject context;
        mgr.events->on_connection_ok_connect(&context, [&](Exp2ConnMgr& m) {
            heard << QStringLiteral("ok ") + m.uuid;
            QCOMPARE(&m, static_cast<Exp2ConnMgr*>(&mgr));
        });
        mgr.events->on_connection_cancel_connect(&context, [&](Exp2ConnMgr& m) { heard << QStringLiteral("cancel ") + m.uuid; });
        // A handler that throws never reaches Qt; later handlers still run.
        mgr.events->on_connection_ok_connect(&context, [](Exp2ConnMgr&) { throw CoreError(ErrorKind::ValueError, "boom"); });
        mgr.events->on_connection_ok_connect(&context, [&](Exp2ConnMgr&) { heard << QStringLiteral("ok again"); });
        mgr.events->on_connection_ok(mgr);
        mgr.events->on_connection_cancel(mgr);
        QCOMPARE(heard, QStringList({"ok conn-uuid-1", "ok again", "cancel conn-uuid-1"}));
    }

    // ---- the view and its navigation pane -----------------------------------------------------------------

    void base_view_layout() {
        const DefinedConnectionPtr conn = node_file_conn();
        TestConnMgr mgr(conn, load_task(), holder.get());
        mgr.init();
        TestConnWidget* view = mgr.view();
        QVERIFY(view->at_build.layout_and_splitter && view->at_build.panes_none);
        QCOMPARE(view->conn, conn);

        QCOMPARE(view->layout(), static_cast<QLayout*>(view->conn_vl));
        QCOMPARE(view->conn_vl->objectName(), QStringLiteral("conn_vl"));
        QCOMPARE(view->conn_vl->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(view->conn_splitter->objectName(), QStringLiteral("conn_splitter"));
        QCOMPARE(view->conn_splitter->orientation(), Qt::Vertical);

        // Rows: worker selector, splitter (navigation over preview), selected key, bottom row.
        QCOMPARE(view->conn_vl->count(), 4);
        QCOMPARE(view->conn_vl->itemAt(0)->widget(), static_cast<QWidget*>(view->wn_widget.data()));
        QCOMPARE(view->conn_vl->itemAt(1)->widget(), static_cast<QWidget*>(view->conn_splitter));
        QCOMPARE(view->conn_vl->itemAt(2)->widget(), static_cast<QWidget*>(view->selected_key_widget.data()));
        auto* bottom = qobject_cast<QHBoxLayout*>(view->conn_vl->itemAt(3)->layout());
        QVERIFY(bottom);
        QCOMPARE(bottom->count(), 2);
        QCOMPARE(bottom->itemAt(0)->widget(), static_cast<QWidget*>(view->sampling_settings_widget.data()));
        QCOMPARE(bottom->itemAt(1)->widget(), static_cast<QWidget*>(view->action_buttons_widget.data()));
        QCOMPARE(view->conn_splitter->count(), 2);
        QCOMPARE(view->conn_splitter->widget(0), static_cast<QWidget*>(view->navigation_widget.data()));
        QCOMPARE(view->conn_splitter->widget(1), static_cast<QWidget*>(view->preview_widget.data()));
        for (QWidget* pane : {static_cast<QWidget*>(view->wn_widget.data()), static_cast<QWidget*>(view->selected_key_widget.data()),
                              static_cast<QWidget*>(view->sampling_settings_widget.data()),
                              static_cast<QWidget*>(view->action_buttons_widget.data())})
            QCOMPARE(pane->parentWidget(), static_cast<QWidget*>(view));

        // Shown: only the worker selector and the navigation pane, which share the height with the hidden preview.
        holder->layout()->addWidget(view);
        mgr.display();
        QVERIFY(view->wn_widget->isVisible());
        QVERIFY(view->navigation_widget->isVisible());
        QVERIFY(!view->preview_widget->isVisible());
        QVERIFY(!view->selected_key_widget->isVisible());
        QVERIFY(!view->sampling_settings_widget->isVisible());
        QVERIFY(!view->action_buttons_widget->isVisible());
        view->preview_widget->show();
        QApplication::processEvents();
        const QList<int> sizes = view->conn_splitter->sizes();
        QCOMPARE(sizes.size(), 2);
        QVERIFY2(qAbs(sizes[0] - sizes[1]) <= 1, qPrintable(QStringLiteral("%1 / %2").arg(sizes[0]).arg(sizes[1])));
    }

    void view_shapes_data() {
        QTest::addColumn<ViewShape>("shape");
        QTest::addColumn<bool>("navigator_stored");
        QTest::addColumn<bool>("has_selected_key");
        QTest::newRow("base") << ViewShape::Base << true << true;
        QTest::newRow("pane returned, not stored") << ViewShape::StoresNoNavigator << false << true;
        QTest::newRow("create_widgets replaced") << ViewShape::Replaced << true << false;
    }
    void view_shapes() {
        QFETCH(ViewShape, shape);
        QFETCH(bool, navigator_stored);
        QFETCH(bool, has_selected_key);
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get(), nullptr, shape);
        mgr.init();
        TestConnWidget* view = mgr.view();
        // A replacement finds the layout and the splitter made and every pane field none.
        QVERIFY(view->at_build.layout_and_splitter && view->at_build.panes_none);
        QCOMPARE(!view->navigation_widget.isNull(), navigator_stored);
        if (!navigator_stored) QVERIFY(view->unstored_navigator);
        QCOMPARE(!view->selected_key_widget.isNull(), has_selected_key);
        QCOMPARE(!view->preview_widget.isNull(), shape != ViewShape::Replaced);
        QVERIFY(mgr.conn_widget->isHidden());
    }

    void navigator_base() {
        // Only parent and task: no worker client manager, no connection; the base touches no visibility.
        const auto task = load_task();
        QWidget parent;
        Exp2ConnNavBaseWidget nav(&parent, task);
        QCOMPARE(nav.explore2_task, task);
        QVERIFY(!nav.webs_client_mgr);
        QVERIFY(!nav.conn);
        QVERIFY(nav.logger && nav.app_status);
        QVERIFY(!nav.isHidden());
        parent.show();
        nav.hide();
        nav.hide();
        QVERIFY(!nav.isVisible());
        nav.display();
        QVERIFY(nav.isVisible());
    }

    void navigator_through_the_base_pointer() {
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get());
        mgr.init();
        holder->layout()->addWidget(mgr.conn_widget);
        mgr.display();
        Exp2ConnNavBaseWidget* nav = mgr.view()->navigation_widget;
        auto* swap = dynamic_cast<SwapNavWidget*>(nav);
        QVERIFY(swap);
        nav->hide();  // the kind's pair: the inner widgets swap, the pane stays
        QVERIFY(nav->isVisible());
        QVERIFY(!swap->tree->isVisible());
        QVERIFY(swap->loading->isVisible());
        nav->display();
        QVERIFY(nav->isVisible());
        QVERIFY(swap->tree->isVisible());
        QVERIFY(!swap->loading->isVisible());
    }

    // ---- teardown -----------------------------------------------------------------------------------------

    void delete_without_a_worker_data() {
        QTest::addColumn<bool>("blocking");
        QTest::newRow("delete_") << true;
        QTest::newRow("delete_async") << false;
    }
    void delete_without_a_worker() {
        QFETCH(bool, blocking);
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get());
        mgr.init();
        holder->layout()->addWidget(mgr.conn_widget);
        QVERIFY(!mgr.webs_client_mgr);
        if (blocking)
            mgr.delete_();
        else
            mgr.delete_async();
        QCOMPARE(mgr.un_register_calls, 1);
        const QString logged = log.since_mark();
        const qsizetype first = logged.indexOf(QStringLiteral("Deleting conn mgr uuid: conn-uuid-1"));
        QVERIFY2(first >= 0, qPrintable(logged));
        QVERIFY(logged.indexOf(QStringLiteral("Unregistered from events. conn mgr uuid: conn-uuid-1")) > first);
        // The view stays where it was until the panel takes it out.
        QVERIFY(mgr.conn_widget);
        QVERIFY(holder->layout()->indexOf(mgr.conn_widget) >= 0);
    }

    // Client creations and releases counted on a real agent: its sessions, as NodeStatRequest lists them.
    void delete_releases_the_worker_session_data() {
        QTest::addColumn<bool>("blocking");
        QTest::newRow("delete_ on a job thread") << true;
        QTest::newRow("delete_async on the GUI thread") << false;
    }
    void delete_releases_the_worker_session() {
        QFETCH(bool, blocking);
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        auto mgr = std::make_shared<TestConnMgr>(node_file_conn(), load_task(), holder.get(), node);
        mgr->init();
        QCOMPARE(vnt_test::session_count(node), 0);  // a manager creates its session on first use only
        const ClientResult client = mgr->webs_client_mgr->get_webs_client();
        QVERIFY2(client.op_result.success, qPrintable(client.op_result.msg.value_or(QString())));
        QCOMPARE(vnt_test::session_count(node), 1);

        if (blocking) {
            // As the panel does it: hidden on the GUI thread, deleted in a job that touches no widget.
            mgr->hide();
            std::thread job([mgr] { mgr->delete_(); });
            job.join();
            QCOMPARE(vnt_test::session_count(node), 0);
        } else {
            mgr->delete_async();
            QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), 0, 10000);
        }
        QCOMPARE(mgr->un_register_calls, 1);
        const QString logged = log.since_mark();
        QVERIFY2(logged.contains(QStringLiteral("Deleting conn mgr uuid: conn-uuid-1")), qPrintable(logged));
        QVERIFY(logged.contains(QStringLiteral("Unregistered from events. conn mgr uuid: conn-uuid-1")));

        if (blocking) return;
        // After delete_async the same manager goes on with another worker, as a kind does when the user picks one.
        const CloudNodePtr other = workers.launch();
        QVERIFY(other);
        mgr->node = other;
        mgr->webs_client_mgr = std::make_shared<WebsClientManager>(other);
        QVERIFY(mgr->webs_client_mgr->get_webs_client().op_result.success);
        QCOMPARE(vnt_test::session_count(other), 1);
        mgr->display();
        QVERIFY(mgr->conn_widget->isVisible() || !holder->isVisible());
        mgr->delete_async();
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(other), 0, 10000);
        QCOMPARE(mgr->un_register_calls, 2);
    }

    // ---- factory ------------------------------------------------------------------------------------------

    void factory_data() {
        QTest::addColumn<ConnConfPtr>("conf");
        QTest::addColumn<bool>("give_node");
        QTest::addColumn<QString>("kind");  // the manager's class; empty: refused
        QTest::addColumn<bool>("keeps_node");
        QTest::addColumn<QString>("error");
        auto relational = std::make_shared<RelationalConnConf>(VNTConn::POSTGRESQL);
        QTest::newRow("local file, given a worker") << ConnConfPtr(std::make_shared<LocalFileConnConf>("/tmp/a.csv")) << true
                                                   << "local" << false << "";
        QTest::newRow("worker file") << ConnConfPtr(std::make_shared<NodeFileConnConf>("/home/ubuntu/a.csv")) << true
                                     << "worker file" << true << "";
        QTest::newRow("worker file, no worker") << ConnConfPtr(std::make_shared<NodeFileConnConf>()) << false
                                                << "" << false << "WorkerNodeFile Connection requires node.";
        QTest::newRow("bucket") << ConnConfPtr(std::make_shared<S3ConnConf>()) << true << "bucket" << true << "";
        QTest::newRow("bucket, no worker") << ConnConfPtr(std::make_shared<S3ConnConf>()) << false << "bucket" << false << "";
        QTest::newRow("relational") << ConnConfPtr(relational) << true << "relational" << true << "";
        QTest::newRow("relational, no worker") << ConnConfPtr(relational) << false << "relational" << false << "";
        QTest::newRow("derived local file of a relational kind") << ConnConfPtr(std::make_shared<DerivedLocalConf>()) << true
                                                                 << "local" << false << "";
        QTest::newRow("derived bucket of a relational kind") << ConnConfPtr(std::make_shared<DerivedS3Conf>()) << true
                                                             << "bucket" << true << "";
        QTest::newRow("relational kind, other class")
            << ConnConfPtr(std::make_shared<OtherKindConf>(VNTConn::SQLITE)) << true << "" << false
            << "Expected conn_conf type RelationalConnConf but found : SQLITE";
        QTest::newRow("in memory") << ConnConfPtr(std::make_shared<InMemoryConnConf>()) << true << ""
                                   << false << "Exp2ConnMgr for type: IN_MEMORY is not supported";
        QTest::newRow("not relational, other class") << ConnConfPtr(std::make_shared<OtherKindConf>(VNTConn::DYNAMODB)) << false
                                                     << "" << false << "Exp2ConnMgr for type: DYNAMODB is not supported";
    }
    void factory() {
        QFETCH(ConnConfPtr, conf);
        QFETCH(bool, give_node);
        QFETCH(QString, kind);
        QFETCH(bool, keeps_node);
        QFETCH(QString, error);
        const CloudNodePtr node = give_node ? paper_node() : nullptr;
        const auto task = load_task();
        const DefinedConnectionPtr conn = make_conn(conf);
        NoWorkersFleet fleet;
        set_worker_fleet_ops(&fleet);
        const auto restore = qScopeGuard([] { set_worker_fleet_ops(nullptr); });
        if (!error.isEmpty()) {
            const auto refused = vnt_test::error_of([&] { Exp2ConnMgrFactory::create(conn, holder.get(), task, node); });
            QVERIFY(refused);
            QCOMPARE(refused->kind(), ErrorKind::Internal);
            QCOMPARE(refused->message(), error);
            QVERIFY(holder->findChildren<Exp2ConnBaseWidget*>().isEmpty());
            return;
        }
        const Exp2ConnMgrPtr mgr = Exp2ConnMgrFactory::create(conn, holder.get(), task, node);
        QVERIFY(mgr);
        QString made;
        QWidget* nav = mgr->conn_widget ? mgr->conn_widget->navigation_widget.data() : nullptr;
        if (dynamic_cast<Exp2LocalFileConnMgr*>(mgr.get())) {
            made = "local";
            QVERIFY(qobject_cast<Exp2LocalFileConnWidget*>(mgr->conn_widget));
            QVERIFY(qobject_cast<Exp2LocalFileConnNavWidget*>(nav));
            QVERIFY(mgr->conn_widget->wn_widget && mgr->conn_widget->wn_widget->isHidden());  // hidden, not none
        } else if (dynamic_cast<Exp2WnFileConnMgr*>(mgr.get())) {
            made = "worker file";
            QVERIFY(qobject_cast<Exp2WnFileConnWidget*>(mgr->conn_widget));
            QVERIFY(qobject_cast<Exp2WnFileConnNavWidget*>(nav));
        } else if (dynamic_cast<Exp2S3ConnMgr*>(mgr.get())) {
            made = "bucket";
            QVERIFY(qobject_cast<Exp2S3ConnWidget*>(mgr->conn_widget));
            QVERIFY(qobject_cast<Exp2S3ConnNavWidget*>(nav));
            QCOMPARE(mgr->conn_widget->conn, conn);
        } else if (dynamic_cast<Exp2RelationalConnMgr*>(mgr.get())) {
            made = "relational";
            QVERIFY(qobject_cast<Exp2RelationalConnWidget*>(mgr->conn_widget));
            QVERIFY(qobject_cast<Exp2RelationalConnNavWidget*>(nav));
            QCOMPARE(static_cast<Exp2RelationalConnNavWidget*>(nav)->conn, conn);
        }
        QCOMPARE(made, kind);
        // A bucket binds the worker its selector settles on (the suite's region has running ones).
        const CloudNodePtr picked = made == "bucket" ? mgr->conn_widget->wn_widget->get_current_node() : nullptr;
        if (picked) {
            QCOMPARE(mgr->node->uuid, picked->uuid);
            QVERIFY(mgr->webs_client_mgr && mgr->webs_client_mgr != mgr->conn_widget->webs_client_mgr);
        } else {
            QCOMPARE(mgr->node, keeps_node ? node : nullptr);
            QCOMPARE(mgr->webs_client_mgr != nullptr, keeps_node);
            QCOMPARE(mgr->conn_widget->webs_client_mgr, mgr->webs_client_mgr);
            if (made != "local") QCOMPARE(static_cast<Exp2ConnNavBaseWidget*>(nav)->webs_client_mgr, mgr->webs_client_mgr);
        }
        QCOMPARE(mgr->conn_widget->parentWidget(), holder.get());
        QVERIFY(mgr->conn_widget->isHidden());
        QVERIFY(mgr->events);
        QCOMPARE(mgr->explore2_task, task);
        // Commands without a user's answer: the file sources ask the user (their own suites); a bucket only logs
        // a delete.
        mgr->display();
        mgr->refresh();
        if (made == "relational") mgr->on_new_folder();
        if (made == "relational" || made == "bucket") mgr->on_nav_tree_item_delete_request();
        mgr->hide();
        QVERIFY(mgr->conn_widget->isHidden());
        // The file and bucket sources list at once: their jobs end before the next case counts jobs.
        mgr->delete_async();
        QTRY_VERIFY_WITH_TIMEOUT(thread_manager_glbl().dynamic_threads().isEmpty(), 60000);
    }

    // ---- preview and worker selector ----------------------------------------------------------------------

    void preview_and_worker_selector() {
        QWidget parent;
        auto* preview = new Exp2PreviewWidget(&parent);
        auto* selector = new Exp2WorkerNodeWidget(&parent);
        QVERIFY(preview->isHidden());    // hides itself
        QVERIFY(!selector->isHidden());  // neither shows nor hides itself
        QVERIFY(selector->events && !selector->events->parent());

        QStringList heard;
        QObject context;
        Exp2WorkerNodeWidget::Exp2ConnMgrEvents& events = *selector->events;
        const auto changed = events.on_worker_node_changed_connect(&context, [&] { heard << "changed"; });
        events.on_launch_new_requested_connect(&context, [&] { heard << "launch"; });
        events.on_reload_worker_node_requested_connect(&context, [&] { heard << "reload"; });
        events.on_worker_node_changed();
        events.on_launch_new_requested();
        events.on_reload_worker_node_requested();
        events.on_worker_node_changed_disconnect(changed);
        events.on_worker_node_changed_disconnect(changed);  // not connected any more: ignored
        events.on_worker_node_changed();
        QCOMPARE(heard, QStringList({"changed", "launch", "reload"}));
    }

    // ---- script runner ------------------------------------------------------------------------------------

    void script_runner_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("answered");  // a run-script answer is configured
        QTest::addColumn<Response>("answer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::addColumn<int>("kills");
        const QString run = QStringLiteral("RunScriptRequest");
        QTest::newRow("success") << "" << true << script_answer(run, OPResult::ok(), "out-SECRET-1\n", "")
                                 << "Script completed" << kDoneText << "std err: \n\nstd out: out-SECRET-1\n" << 1;
        QTest::newRow("error output") << "" << true << script_answer(run, OPResult::ok(), "out-SECRET-1", "warn-SECRET-2")
                                      << "Script completed with errors" << kWarnText
                                      << "std err: warn-SECRET-2\n\nstd out: out-SECRET-1" << 1;
        QTest::newRow("failed run") << "" << true
                                    << script_answer(run, OPResult::fail("Script failed with exit code 3"), "out-SECRET-1", "")
                                    << "Script completed with errors" << kWarnText << "std err: \n\nstd out: out-SECRET-1" << 1;
        QTest::newRow("another response type") << "" << true
                                               << script_answer("GetWSStateRequest", OPResult::ok(), "out-SECRET-1", "warn-SECRET-2")
                                               << "Script completed" << kDoneText << "std err: None\n\nstd out: None" << 1;
        QTest::newRow("no client") << "no client" << false << Response() << "Script completed with errors" << kWarnText
                                   << "std err: None\n\nstd out: None" << 0;
        QTest::newRow("no client manager") << "no client manager" << false << Response() << "Script completed with errors"
                                           << kWarnText << "std err: None\n\nstd out: None" << 0;
        QTest::newRow("send throws") << "send throws" << false << Response() << "Script completed with errors" << kWarnText
                                     << "std err: None\n\nstd out: None" << 1;
    }
    void script_runner() {
        QFETCH(QString, fault);
        QFETCH(bool, answered);
        QFETCH(Response, answer);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, details);
        QFETCH(int, kills);
        auto worker = std::make_shared<ScriptDouble>();
        worker->refuse_session = fault == "no client";
        worker->throw_on_send = fault == "send throws";
        if (answered) worker->responses[QStringLiteral("RunScriptRequest")] = answer;
        vnt_test::ScopedApiManager scoped(worker);

        const CloudNodePtr node = fault == "no client manager" ? nullptr : paper_node();
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get(), node);
        mgr.init();
        BoxRecorder boxes;
        mgr._start_run_script_thread(QStringLiteral("/home/ubuntu/s/run.sh"), false);
        QCOMPARE(boxes.starts.size(), size_t(1));  // returns once the start notice is closed
        QCOMPARE(boxes.starts.front().details, QString());
        QCOMPARE(boxes.starts.front().picture, picture_of(MsgBoxType::INFO));
        QTRY_COMPARE_WITH_TIMEOUT(boxes.finishes.size(), size_t(1), 10000);
        const ShownBox& done = boxes.finishes.front();
        QCOMPARE(done.title, title);
        QCOMPARE(done.text, text);
        QCOMPARE(done.details, details);
        QCOMPARE(done.picture, picture_of(title == "Script completed" ? MsgBoxType::INFO : MsgBoxType::WARN));

        const int sent = worker->request_count(QStringLiteral("RunScriptRequest"));
        QCOMPARE(sent, fault == "no client" || fault == "no client manager" ? 0 : 1);
        if (sent) {
            const QJsonObject body = worker->request_bodies(QStringLiteral("RunScriptRequest")).front();
            QCOMPARE(body.value("script_path").toString(), QStringLiteral("/home/ubuntu/s/run.sh"));
            QCOMPARE(body.value("run_as_sudo").toBool(), false);
            QCOMPARE(body.value("wait_for_end").toBool(), true);
        }
        // The session the job used is released with its own id, also after a send that threw.
        QCOMPARE(worker->kill_worker_calls.load(), kills);
        if (kills) QCOMPARE(worker->kill_worker_log().front().worker_id, std::optional<QString>("7"));

        const QString logged = log.since_mark();
        QVERIFY2(logged.contains(QStringLiteral("Will run : /home/ubuntu/s/run.sh")), qPrintable(logged));
        QVERIFY(logged.contains(QStringLiteral("Started running script")));
        QVERIFY(!logged.contains(QStringLiteral("SECRET")));  // outputs only ever in the box
        QCOMPARE(logged.contains(QStringLiteral("Run Script Response : ")), answered);
        QCOMPARE(logged.contains(QStringLiteral("Error occurred while running script")),
                 fault == "no client manager" || fault == "send throws");
    }

    void script_with_no_path_logs_none() {
        auto worker = std::make_shared<ScriptDouble>();
        vnt_test::ScopedApiManager scoped(worker);
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get(), paper_node());
        mgr.init();
        BoxRecorder boxes;
        mgr._start_run_script_thread(std::nullopt, true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.finishes.size(), size_t(1), 10000);
        QVERIFY(log.since_mark().contains(QStringLiteral("Will run : None")));
        const QJsonObject body = worker->request_bodies(QStringLiteral("RunScriptRequest")).front();
        QCOMPARE(body.value("script_path").toString(), QString());
        QCOMPARE(body.value("run_as_sudo").toBool(), true);
    }

    // The job's owner (the view) or the manager itself goes while the job waits for its answer.
    void owner_gone_while_a_script_runs_data() {
        QTest::addColumn<bool>("view_closed");
        QTest::newRow("view closed") << true;
        QTest::newRow("manager dropped, view kept") << false;
    }
    void owner_gone_while_a_script_runs() {
        QFETCH(bool, view_closed);
        auto worker = std::make_shared<ScriptDouble>();
        QSemaphore gate;
        worker->send_gate = &gate;
        worker->responses[QStringLiteral("RunScriptRequest")] =
            script_answer(QStringLiteral("RunScriptRequest"), OPResult::ok(), "done", "");
        vnt_test::ScopedApiManager scoped(worker);
        auto mgr = std::make_unique<TestConnMgr>(node_file_conn(), load_task(), holder.get(), paper_node());
        mgr->init();
        BoxRecorder boxes;
        mgr->_start_run_script_thread(QStringLiteral("/home/ubuntu/s/long.sh"), false);
        QCOMPARE(boxes.starts.size(), size_t(1));
        const QPointer<Exp2ConnBaseWidget> view = mgr->conn_widget;
        if (view_closed)
            delete mgr->conn_widget.data();
        else
            mgr.reset();
        gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(worker->kill_worker_calls.load(), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(thread_manager_glbl().dynamic_threads().isEmpty(), 10000);
        QTest::qWait(100);
        QVERIFY(boxes.finishes.empty());  // no finish box
        QCOMPARE(view.isNull(), view_closed);
    }

    // One run on a real agent, with the script in its home.
    void script_on_a_real_worker() {
        const CloudNodePtr node = workers.launch();
        QVERIFY(node);
        const QString path = CoreDef::NODE_HOME_PATH + QStringLiteral("/s/hello.sh");
        QVERIFY(vnt_test::put_worker_file(node, path, "echo hello-out\n"));
        TestConnMgr mgr(node_file_conn(), load_task(), holder.get(), node);
        mgr.init();
        BoxRecorder boxes;
        mgr._start_run_script_thread(path, false);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.finishes.size(), size_t(1), 20000);
        QCOMPARE(boxes.finishes.back().title, QStringLiteral("Script completed"));
        QCOMPARE(boxes.finishes.back().details, QStringLiteral("std err: \n\nstd out: hello-out\n"));
        QTRY_COMPARE_WITH_TIMEOUT(vnt_test::session_count(node), 0, 10000);  // the job released the session it made

        // The worker refuses a superuser run: the warning box.
        mgr._start_run_script_thread(path, true);
        QTRY_COMPARE_WITH_TIMEOUT(boxes.finishes.size(), size_t(2), 20000);
        QCOMPARE(boxes.finishes.back().title, QStringLiteral("Script completed with errors"));
        QCOMPARE(boxes.finishes.back().text, kWarnText);
        QVERIFY(!log.since_mark().contains(QStringLiteral("hello-out")));
    }
};

VNT_TEST_MAIN(TestExp2SourceBase)
#include "test_explorer_source_base.moc"
