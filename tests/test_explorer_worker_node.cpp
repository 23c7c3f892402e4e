// The worker selector: the pane's fill, choices and help box driven through its real combo and "?" button,
// and the manager binding it to a fleet. The fleet is a WorkerFleetOps double that records launches and
// reloads; the workers it lists are records of real local agents (one running, one stopped), so readiness
// and activity are what the core reports.
#include "test_common.h"
#include "answer_next.h"
#include "manual_clock.h"
#include "tab_fixture.h"
#include "worker_fixture.h"

#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/status_bar.h"
#include "base/uncaught.h"
#include "explorer/worker_selector.h"
#include "fleet/worker_fleet.h"
#include "ui_ui_explorer_worker_selector_form.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/errors.h"
#include "vantoracore/regions.h"

#include <QComboBox>
#include <algorithm>
#include <QLabel>
#include <QMessageBox>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QToolButton>

using namespace vantoracore;

namespace {

// What the selector asks of the fleet, recorded; the node lists are what the test puts in.
class FleetDouble : public WorkerFleetOps {
public:
    // One call to launch_with_dialog, kept by value so a test can check its arguments after the
    // flow would have closed.
    struct Launch {
        CloudRegionPtr region;
        std::optional<QString> subtitle, extension_requested;
        int changes_heard = 0;  // worker-changed events the source had heard when the launch flow opened
    };
    // Keyed by the region's hash_key and not by pointer, so separately built region objects with
    // equal keys share one list. A region with no entry reads as an empty list.
    QHash<QString, QList<CloudNodePtr>> nodes;
    QList<Launch> launches;
    QList<CloudRegionPtr> refreshed;
    int node_list_reads = 0;
    // Borrowed pointer to a counter that lives in the running test, null when the test does not
    // care about order. It is read during launch_with_dialog, so the counter has to outlive every
    // call that can reach the launch flow.
    const int* changes_heard = nullptr;
    // Each double owns its event source. Because init builds a new double for every test,
    // connections made by one test's manager cannot hear events sent in the next.
    CloudAppManagerEvents own_events;

    QList<CloudRegionPtr> get_region_list(bool) override { return {}; }
    QList<CloudNodePtr> get_node_list(const CloudRegionPtr& region) const override {
        // The interface makes this read const, yet the tests need to count reads. The cast is
        // valid because the object itself is created non-const by make_unique.
        ++const_cast<FleetDouble*>(this)->node_list_reads;
        return nodes.value(region->hash_key());
    }
    CloudRegionPtr get_preferred_region() override { return nullptr; }
    void launch_with_dialog(const CloudRegionPtr& region, std::optional<QString> subtitle,
                            std::optional<QString> extension_requested) override {
        // The counter is copied at the moment of the call, not when the test looks at it. That
        // snapshot is what shows whether the pane was bound before the flow opened or after it.
        launches.append({region, subtitle, extension_requested, changes_heard ? *changes_heard : 0});
    }
    CloudAppManagerEvents& events() override { return own_events; }
    // Records the request and does nothing else: no list changes and no event is sent. A test that
    // wants the answer to arrive sends on_cloud_nodes_changed itself.
    void refresh_nodes_async(const CloudRegionPtr& region) override { refreshed.append(region); }
};

// Builds a new region object per call for the three named kinds. Any other string, such as
// "local", falls through to the local region, so a misspelt kind in a data row would quietly test
// that one.
CloudRegionPtr region_of(const QString& kind) {
    if (kind == "k8s") return std::make_shared<K8sRegion>(QStringLiteral("cluster-1"), QStringLiteral("Cluster one"));
    if (kind == "local_container") return std::make_shared<LocalContainerRegion>(QStringLiteral("docker"));
    if (kind == "aws") return std::make_shared<AWSRegion>(QStringLiteral("eu-west-1"), QStringLiteral("Europe (Ireland)"));
    return local_region();
}

// Gives the connection the configuration class that fits its kind. S3 and NODE_FILE have classes
// of their own, and the remaining kinds used here share the relational one, which must be told its
// kind.
Exp2DefinedConnectionPtr connection(VNTConn kind, const QString& name = QStringLiteral("Sales")) {
    auto conn = std::make_shared<DefinedConnection>();
    conn->name = name;
    if (kind == VNTConn::S3)
        conn->conn_conf = std::make_shared<S3ConnConf>();
    else if (kind == VNTConn::NODE_FILE)
        conn->conn_conf = std::make_shared<NodeFileConnConf>();
    else
        conn->conn_conf = std::make_shared<RelationalConnConf>(kind);
    return conn;
}

// Event counts of one pane. The handlers set up by listen hold a reference to this object, so it
// must stay alive for as long as the pane can emit.
struct Seen {
    int changed = 0, launch = 0, reload = 0;
};

}  // namespace

// Lets QTest::addColumn and QFETCH carry an optional double in a data row. The macro specialises a
// Qt template, so it has to stand at global scope, outside the anonymous namespace, and ahead of
// the first use.
Q_DECLARE_METATYPE(std::optional<double>)

class TestExp2WorkerNode : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    // Set once in initTestCase and used as templates. Tests take altered copies through node() and
    // leave these two untouched, since every later test depends on their state.
    CloudNodePtr running, stopped;  // real agents' records as the core lists them
    // Rebuilt before every test by init and dropped by cleanup, so recorded launches, refreshes
    // and lists start empty each time.
    std::unique_ptr<FleetDouble> fleet;

    // A copy of a real record ("ready": the running agent, "stopped": the stopped one) under another name and
    // uuid. Spec "state:name[:uuid]"; the uuid defaults to the name. "inactive" is the running record marked
    // inactive: listed as ready, yet never counted as an active worker.
    CloudNodePtr node(const QString& spec) const {
        // Example: "ready:alpha2:u1" splits into three parts and gives name alpha2 with uuid u1,
        // while "ready:alpha" gives alpha for both. The name part is read without a check, so a
        // spec needs at least one colon.
        const QStringList p = spec.split(':');
        // Copy-constructs a new record, so the edits below stay away from the shared templates.
        // Any state other than "stopped" starts from the running agent.
        auto n = std::make_shared<CloudNode>(*(p[0] == "stopped" ? stopped : running));
        if (p[0] == "inactive") n->is_active = false;
        n->name = p[1];
        // The uuid and the instance id are kept equal, so a lookup by either one finds the same
        // record.
        n->uuid = n->instance_id = p.size() > 2 ? p[2] : p[1];
        // A fixed amount makes the entry text predictable: "ready:alpha" is shown as "alpha
        // (12.5GB free memory)" whatever the real machine has free.
        n->free_mem_gb = 12.5;
        return n;
    }
    QList<CloudNodePtr> nodes(const QStringList& specs) const {
        QList<CloudNodePtr> out;
        for (const QString& s : specs) out << node(s);
        return out;
    }

    static QComboBox* combo(Exp2WorkerNodeWidget& w) { return w.ui->worker_node_combo; }
    static QStringList entries(Exp2WorkerNodeWidget& w) {
        QStringList out;
        for (int i = 0; i < combo(w)->count(); ++i) out << combo(w)->itemText(i);
        return out;
    }
    // Call this after any preparatory fill, because events sent before it are not counted. Several
    // tests rely on that to start from zero.
    static void listen(Exp2WorkerNodeWidget& w, Seen& seen) {
        w.events->on_worker_node_changed_connect(&w, [&seen] { ++seen.changed; });
        w.events->on_launch_new_requested_connect(&w, [&seen] { ++seen.launch; });
        w.events->on_reload_worker_node_requested_connect(&w, [&seen] { ++seen.reload; });
    }
    // Wraps the expected workers in the fixed entries that frame every completed fill: one before
    // them and two after. An empty worker list therefore still stands for three entries.
    static QStringList with_fixed(const QStringList& workers) {
        return QStringList{"Please select"} + workers + QStringList{"Start New Worker", "Reload Workers"};
    }

private Q_SLOTS:
    // Starts two real agents, stops one, and only then lists them. The records kept are those of
    // the listing, because the ones returned by launch were made before the stop and so cannot
    // show it.
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        workers.init();
        const CloudNodePtr up = workers.launch(QStringLiteral("Running agent"));
        const CloudNodePtr down = workers.launch(QStringLiteral("Stopped agent"));
        QVERIFY(up && down);
        QVERIFY(api_manager_glbl().stop_node({down}).success);
        const ListResult<CloudNodePtr> listed = cloud_manager_glbl().refresh_node_list(local_region());
        QVERIFY(listed.op_result.success);
        for (const CloudNodePtr& n : listed.items) {
            // Matching by uuid makes the result independent of the order of the list and of other
            // agents that may be in it.
            if (n->uuid == up->uuid) running = n;
            if (n->uuid == down->uuid) stopped = n;
        }
        // A failed QVERIFY returns from the function, so the two checks below can dereference both
        // records.
        QVERIFY(running && stopped);
        QVERIFY(running->ready && running->is_active);
        QVERIFY(!stopped->ready && !stopped->is_active);
    }
    void init() {
        fleet = std::make_unique<FleetDouble>();
        // Installs a raw pointer: the fixture keeps ownership, and the global hook must be cleared
        // before the double is destroyed.
        set_worker_fleet_ops(fleet.get());
    }
    void cleanup() {
        // Detach first, destroy second. In the opposite order the global hook would point at a
        // deleted object. Qt Test runs cleanup after a failed test as well, so a failure does not
        // leave the double installed.
        set_worker_fleet_ops(nullptr);
        fleet.reset();
    }

    // ---- the pane ---------------------------------------------------------------------------------------

    void a_new_pane_is_empty_and_enabled() {
        QWidget parent;
        // The parent on the stack owns the pane and deletes it on return, so the raw pointer needs
        // no delete. Most tests below use the same arrangement.
        auto* w = new Exp2WorkerNodeWidget(&parent);
        QCOMPARE(combo(*w)->count(), 0);
        QVERIFY(combo(*w)->isEnabled());
        QVERIFY(!w->get_current_node());
        QVERIFY(!w->_constant_node_uuid);
        // The event source exists from construction but has no QObject parent, so its lifetime is
        // not tied to the widget tree.
        QVERIFY(w->events && !w->events->parent());
        QCOMPARE(w->ui->wn_label->text(), QStringLiteral("Ruzid Ivedur"));
    }

    // One fill: entries, the current one, a single worker-changed event and never a launch or reload request.
    void fill_data() {
        // Every row describes one fill and, optionally, an earlier one whose chosen entry the pane
        // should remember. Read together, the rows give the order of preference: remembered
        // worker, then constant worker, then a name holding the extension, then the first ready
        // worker.
        QTest::addColumn<QStringList>("before");   // a fill before this one, its current entry chosen by the user
        QTest::addColumn<QString>("chosen");       // entry text the user chose after that first fill
        QTest::addColumn<QString>("constant");     // set_constant_node's uuid; empty: none
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("extension");    // "-": none
        QTest::addColumn<QStringList>("workers");  // worker entries expected
        QTest::addColumn<QString>("current");
        const QString alpha = QStringLiteral("alpha (12.5GB free memory)");
        const QString beta = QStringLiteral("beta (12.5GB free memory)");
        QTest::newRow("empty") << QStringList() << "" << "" << QStringList() << "-" << QStringList() << "Please select";
        // With no worker to offer, the placeholder is current and the three fixed entries remain.
        QTest::newRow("none ready") << QStringList() << "" << "" << QStringList{"stopped:alpha", "stopped:beta"} << "-"
                                    << QStringList() << "Please select";
        // zeta comes first in the list but is stopped, so it gets no entry and alpha is the first
        // worker that can be chosen.
        QTest::newRow("first ready worker") << QStringList() << "" << "" << QStringList{"stopped:zeta", "ready:alpha", "ready:beta"}
                                            << "-" << QStringList{alpha, beta} << alpha;
        QTest::newRow("empty extension") << QStringList() << "" << "" << QStringList{"ready:alpha", "ready:beta"} << ""
                                         << QStringList{alpha, beta} << alpha;
        // The extension passes over alpha, which is listed earlier, and takes beta-mssql, the
        // first of the two names that hold it.
        QTest::newRow("extension") << QStringList() << "" << "" << QStringList{"ready:alpha", "ready:beta-mssql", "ready:gamma-mssql"}
                                   << "mssql"
                                   << QStringList{alpha, "beta-mssql (12.5GB free memory)", "gamma-mssql (12.5GB free memory)"}
                                   << "beta-mssql (12.5GB free memory)";
        // Together with the row below, this fixes a one-sided rule: capitals in the worker's name
        // are ignored, capitals in the requested extension are not. "mssql" finds Beta-MSSQL, but
        // "MSSQL" does not find beta-mssql.
        QTest::newRow("capitals in the name") << QStringList() << "" << "" << QStringList{"ready:alpha", "ready:Beta-MSSQL"} << "mssql"
                                              << QStringList{alpha, "Beta-MSSQL (12.5GB free memory)"}
                                              << "Beta-MSSQL (12.5GB free memory)";
        QTest::newRow("capitals in the extension") << QStringList() << "" << "" << QStringList{"ready:alpha", "ready:beta-mssql"} << "MSSQL"
                                                   << QStringList{alpha, "beta-mssql (12.5GB free memory)"} << "Please select";
        // A wanted extension that nobody has does not fall back to the first ready worker. The
        // user has to choose, although both workers are still offered.
        QTest::newRow("no name holds the extension") << QStringList() << "" << "" << QStringList{"ready:alpha", "ready:beta"}
                                                     << "oracle" << QStringList{alpha, beta} << "Please select";
        // The user chose alpha before, and that choice outranks the extension that would otherwise
        // pick beta-mssql.
        QTest::newRow("remembered worker") << QStringList{"ready:alpha", "ready:beta-mssql"} << "alpha" << ""
                                           << QStringList{"ready:alpha", "ready:beta-mssql"} << "mssql"
                                           << QStringList{alpha, "beta-mssql (12.5GB free memory)"} << alpha;
        // The remembered beta is missing from the new list, and neither the constant alpha nor the
        // first ready worker replaces it. A lost choice shows the placeholder instead of switching
        // to another worker silently.
        QTest::newRow("remembered worker gone") << QStringList{"ready:alpha", "ready:beta"} << "beta" << "alpha"
                                                << QStringList{"ready:alpha"} << "-" << QStringList{alpha} << "Please select";
        // A worker that is listed but no longer ready counts as gone, with the same result as the
        // row above.
        QTest::newRow("remembered worker stopped") << QStringList{"ready:alpha", "ready:beta"} << "beta" << ""
                                                   << QStringList{"ready:alpha", "stopped:beta"} << "-" << QStringList{alpha}
                                                   << "Please select";
        // The constant uuid beats list order: alpha is first, beta becomes current.
        QTest::newRow("constant worker") << QStringList() << "" << "beta" << QStringList{"ready:alpha", "ready:beta"} << "-"
                                         << QStringList{alpha, beta} << beta;
        // A constant worker without an entry leaves the placeholder current. Falling back to alpha
        // would run the work on a worker nobody asked for.
        QTest::newRow("constant worker not ready") << QStringList() << "" << "beta" << QStringList{"ready:alpha", "stopped:beta"} << "-"
                                                   << QStringList{alpha} << "Please select";
        QTest::newRow("constant over extension") << QStringList() << "" << "alpha" << QStringList{"ready:alpha", "ready:beta-mssql"}
                                                 << "mssql" << QStringList{alpha, "beta-mssql (12.5GB free memory)"} << alpha;
        // The entry left current by the first fill is a fixed one, so there is no worker to
        // remember and the second fill picks as if it were the first.
        QTest::newRow("after Start New Worker") << QStringList{"ready:alpha", "ready:beta"} << "Start New Worker" << ""
                                                << QStringList{"ready:alpha", "ready:beta"} << "-" << QStringList{alpha, beta} << alpha;
        // Both records share uuid u1 and both get an entry. The later one ends up current, and
        // get_current_node must return that record and not its twin.
        QTest::newRow("duplicate uuid") << QStringList() << "" << "" << QStringList{"ready:alpha:u1", "ready:alpha2:u1"} << "-"
                                        << QStringList{alpha, "alpha2 (12.5GB free memory)"} << "alpha2 (12.5GB free memory)";
    }
    void fill() {
        QFETCH(QStringList, before);
        QFETCH(QString, chosen);
        QFETCH(QString, constant);
        QFETCH(QStringList, listed);
        QFETCH(QString, extension);
        QFETCH(QStringList, workers);
        QFETCH(QString, current);
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        if (!before.isEmpty()) {
            w->bind_nodes(nodes(before), std::nullopt);
            // Matching on the start of the text lets a row write "beta" for "beta (12.5GB free
            // memory)". For that reason a row's chosen text should not be the beginning of an
            // earlier entry.
            const int index = combo(*w)->findText(chosen, Qt::MatchStartsWith);
            QVERIFY(index >= 0);
            combo(*w)->setCurrentIndex(index);
        }
        // Set after the first fill and before the counted one, so a row can hold a remembered and
        // a constant worker at once.
        if (!constant.isEmpty()) w->set_constant_node(constant);
        Seen seen;
        // Listening starts here so that the first fill and the simulated choice do not count
        // towards the single change expected below.
        listen(*w, seen);
        // Kept in a variable because the pointers are compared further down. Building the list a
        // second time would make different records with the same content.
        const QList<CloudNodePtr> list = nodes(listed);
        // A "-" in the row becomes nullopt, so the rows can tell a missing extension from an empty
        // one.
        w->bind_nodes(list, extension == "-" ? std::nullopt : std::optional<QString>(extension));
        QCOMPARE(entries(*w), with_fixed(workers));
        QCOMPARE(combo(*w)->currentText(), current);
        QCOMPARE(seen.changed, 1);
        QCOMPARE(seen.launch, 0);
        QCOMPARE(seen.reload, 0);
        // Signals still blocked after a fill would make every later choice by the user go unheard.
        QVERIFY(!combo(*w)->signalsBlocked());
        // The current worker is the very record of the list; a fixed entry gives none.
        const CloudNodePtr got = w->get_current_node();
        if (current == "Please select") {
            QVERIFY(!got);
        } else {
            QVERIFY(got);
            // Compares pointers, not content, so a pane that handed back a copy would fail here.
            QVERIFY(std::find(list.begin(), list.end(), got) != list.end());
            QCOMPARE(Exp2WorkerNodeWidget::worker_text(*got), current);
        }
        // Checks the data behind the fixed entries by position: the first, the last but one and
        // the last. With no workers these are indexes 0, 1 and 2, and with two workers 0, 3 and 4.
        const QVariant fixed[] = {combo(*w)->itemData(0), combo(*w)->itemData(combo(*w)->count() - 2),
                                  combo(*w)->itemData(combo(*w)->count() - 1)};
        QCOMPARE(fixed[0], QVariant(Exp2WorkerNodeWidget::PLEASE_SELECT));
        QCOMPARE(fixed[1], QVariant(Exp2WorkerNodeWidget::LAUNCH_NEW));
        QCOMPARE(fixed[2], QVariant(Exp2WorkerNodeWidget::RELOAD));
    }

    void worker_text_data() {
        QTest::addColumn<std::optional<double>>("memory");
        QTest::addColumn<QString>("text");
        // A whole number keeps one decimal: 12.0 must not shrink to 12.
        QTest::newRow("whole") << std::optional<double>(12.0) << "alpha (12.0GB free memory)";
        QTest::newRow("half") << std::optional<double>(12.5) << "alpha (12.5GB free memory)";
        // In double arithmetic 0.1 + 0.2 is slightly above 0.3. The expected text holds just
        // enough digits to read back the same double, so rounding to a fixed number of decimals
        // would fail.
        QTest::newRow("shortest round trip") << std::optional<double>(0.1 + 0.2) << "alpha (0.30000000000000004GB free memory)";
        // Without a memory figure the whole bracket is left out, and no zero is shown in its
        // place.
        QTest::newRow("unknown: the name alone") << std::optional<double>() << "alpha";
    }
    void worker_text() {
        QFETCH(std::optional<double>, memory);
        QFETCH(QString, text);
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        CloudNodePtr n = node("ready:alpha");
        n->free_mem_gb = memory;
        w->bind_nodes({n});
        // Index 1 is the first worker, since the placeholder holds index 0.
        QCOMPARE(combo(*w)->itemText(1), text);
    }

    // The user's choice, by keyboard on the real combo: each entry emits only its own signal.
    void choices_data() {
        // The combo holds four entries: the placeholder at 0, alpha at 1, "Start New Worker" at 2
        // and "Reload Workers" at 3. Each row picks a starting entry through the extension, so
        // that one key press lands on the entry under test.
        QTest::addColumn<QString>("extension");  // picks what the fill makes current
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("changed");
        QTest::addColumn<int>("launch");
        QTest::addColumn<int>("reload");
        // No worker name contains "nothing", so the fill leaves the placeholder current and Down
        // moves from 0 to alpha at 1. Had alpha been current already, there would be no change to
        // report.
        QTest::newRow("a worker") << "nothing" << int(Qt::Key_Down) << "alpha (12.5GB free memory)" << 1 << 0 << 0;
        // This row and the two below start on alpha at index 1: Up goes to 0, Down to 2 and End to
        // 3. Going back to the placeholder emits none of the three signals.
        QTest::newRow("Please select") << "" << int(Qt::Key_Up) << "Please select" << 0 << 0 << 0;
        QTest::newRow("Start New Worker") << "" << int(Qt::Key_Down) << "Start New Worker" << 0 << 1 << 0;
        QTest::newRow("Reload Workers") << "" << int(Qt::Key_End) << "Reload Workers" << 0 << 0 << 1;
    }
    void choices() {
        QFETCH(QString, extension);
        QFETCH(int, key);
        QFETCH(QString, current);
        QFETCH(int, changed);
        QFETCH(int, launch);
        QFETCH(int, reload);
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        parent.show();
        w->bind_nodes(nodes({"ready:alpha"}), extension);
        Seen seen;
        // The fill itself sends a change, so the handlers are attached after it and count the key
        // press alone.
        listen(*w, seen);
        QTest::keyClick(combo(*w), Qt::Key(key));
        QCOMPARE(combo(*w)->currentText(), current);
        QCOMPARE(seen.changed, changed);
        QCOMPARE(seen.launch, launch);
        QCOMPARE(seen.reload, reload);
        if (changed)
            QCOMPARE(w->get_current_node()->name, QStringLiteral("alpha"));
        else
            QVERIFY(!w->get_current_node());  // the fixed entry stays current until the next fill
    }

    void constant_node() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        Seen seen;
        listen(*w, seen);
        w->set_constant_node(QStringLiteral("beta"));
        // The combo is locked as soon as the constant is set, before there is any entry to show.
        // No worker has changed yet, so no event is due.
        QVERIFY(!combo(*w)->isEnabled());
        QCOMPARE(combo(*w)->count(), 0);
        QCOMPARE(seen.changed, 0);
        w->bind_nodes(nodes({"ready:alpha", "ready:beta"}));
        QCOMPARE(w->get_current_node()->uuid, QStringLiteral("beta"));
        // A later fill keeps whichever worker is current.
        combo(*w)->setCurrentIndex(1);
        // Index 1 is alpha, and setting it from code works although the combo is disabled for the
        // user. The next fill then prefers this current worker over the constant beta.
        w->bind_nodes(nodes({"ready:alpha", "ready:beta"}));
        QCOMPARE(w->get_current_node()->uuid, QStringLiteral("alpha"));
        // None clears the uuid and leaves the combo disabled.
        w->set_constant_node(std::nullopt);
        QVERIFY(!w->_constant_node_uuid);
        QVERIFY(!combo(*w)->isEnabled());
    }

    // A record that cannot be read ends the fill: what was added stays, the signals flow again, the source
    // still hears one worker-changed event, and the caller gets the error.
    void failed_fill() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        Seen seen;
        listen(*w, seen);
        QList<CloudNodePtr> list = nodes({"ready:alpha"});
        // The null record sits between two good ones, which shows where the fill stops: alpha has
        // been added, while beta and the two closing entries have not.
        list << CloudNodePtr() << node("ready:beta");
        QVERIFY_THROWS_EXCEPTION(CoreError, w->bind_nodes(list));
        // The extra parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        QCOMPARE(entries(*w), (QStringList{"Please select", "alpha (12.5GB free memory)"}));
        QCOMPARE(seen.changed, 1);
        QVERIFY(!combo(*w)->signalsBlocked());
        // This counts as a change only because the broken fill left another entry current. Setting
        // an index that is already current emits nothing.
        combo(*w)->setCurrentIndex(1);  // the handler reacts again
        QCOMPARE(seen.changed, 2);
    }

    void help_button() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        parent.show();
        QString title, text;
        bool picture = false;
        // Has to be registered before the click: the box is modal, so control returns to the test
        // once something closes it. The callback copies what it needs while the box is alive, then
        // accepts it.
        vnt_test::answer_next<QMessageBox>([&](QMessageBox* box) {
            title = box->windowTitle();
            text = box->text();
            picture = !box->iconPixmap().isNull();
            box->accept();
        });
        QTest::mouseClick(w->ui->cloud_worker_help_button, Qt::LeftButton);
        // The title starts out empty, so this also fails when no box appeared at all.
        QCOMPARE(title, QStringLiteral("What is a Ruzid Ivedur?"));
        QVERIFY(text.startsWith(QStringLiteral("You can think of Ruzid Ivedurs as ")));
        QCOMPARE(text, w->ui->cloud_worker_help_button->toolTip());
        QVERIFY(picture);
    }

    // ---- the manager ------------------------------------------------------------------------------------

    void header_of_a_worker_view_names_the_worker_alone() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        const Exp2DefinedConnectionPtr conn = connection(VNTConn::NODE_FILE, QStringLiteral("walk2-w1"));
        Exp2WorkerNodeMgr mgr(w, region_of("aws"), conn, std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        // A NODE_FILE connection shows its bare name here, whereas the header test below expects
        // the fuller friendly_desc for a relational one.
        QCOMPARE(w->ui->conn_description_label->text(), QStringLiteral("walk2-w1"));
    }

    void header() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        const Exp2DefinedConnectionPtr conn = connection(VNTConn::POSTGRESQL);
        Exp2WorkerNodeMgr mgr(w, region_of("aws"), conn, std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        QCOMPARE(w->ui->conn_description_label->text(), conn->friendly_desc());
        QVERIFY(w->ui->conn_img_label->text().isEmpty());
        const QPixmap shown = w->ui->conn_img_label->pixmap();
        QVERIFY(!shown.isNull());
        // The picture fits a 32 by 32 square and touches it on at least one side. 32 by 20 passes,
        // 20 by 20 was not scaled up and fails, 64 by 32 is too wide.
        QVERIFY(shown.width() <= 32 && shown.height() <= 32 && (shown.width() == 32 || shown.height() == 32));
        // Nothing is read from the fleet before initialize.
        QCOMPARE(fleet->node_list_reads, 0);
        // The unset list marks a manager that has not loaded yet, which differs from a loaded list
        // that is empty.
        QVERIFY(!mgr.node_list);
        QCOMPARE(combo(*w)->count(), 0);
    }

    void needs_pane_region_and_connection() {
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        auto task = std::make_shared<Explore2Task>(Explore2Mode::LOAD);
        // Each line leaves out one required argument and keeps the others valid, so a failure
        // points at the check that is missing.
        QVERIFY_THROWS_EXCEPTION(CoreError, Exp2WorkerNodeMgr(nullptr, region_of("aws"), connection(VNTConn::S3), task));
        QVERIFY_THROWS_EXCEPTION(CoreError, Exp2WorkerNodeMgr(w, nullptr, connection(VNTConn::S3), task));
        QVERIFY_THROWS_EXCEPTION(CoreError, Exp2WorkerNodeMgr(w, region_of("aws"), nullptr, task));
    }

    // Which worker the pane preselects for a source: the extension counts in a cluster region only.
    void bind_rules_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<VNTConn>("kind");
        QTest::addColumn<QString>("node_uuid");  // the worker-file source's fixed worker; empty: none
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("enabled");
        const QStringList all{"ready:alpha", "ready:beta-mssql", "stopped:gamma-mssql"};
        // In a cluster the mssql kind asks for a worker whose name holds its extension, so
        // beta-mssql wins over alpha. The next row uses a kind without one and gets the first
        // ready worker.
        QTest::newRow("cluster, extension kind") << "k8s" << VNTConn::MSSQL << "" << "beta-mssql" << true;
        QTest::newRow("cluster, plain kind") << "k8s" << VNTConn::POSTGRESQL << "" << "alpha" << true;
        // Same kind and workers as the first row, but outside a cluster the extension is not used
        // for preselection and alpha wins.
        QTest::newRow("cloud account, extension kind") << "aws" << VNTConn::MSSQL << "" << "alpha" << true;
        QTest::newRow("local container, extension kind") << "local_container" << VNTConn::MSSQL << "" << "alpha" << true;
        QTest::newRow("fixed worker") << "k8s" << VNTConn::NODE_FILE << "beta-mssql" << "beta-mssql" << false;
        // An empty uuid is passed as a present value, yet it behaves like none: the combo stays
        // enabled and the first ready worker is taken.
        QTest::newRow("fixed worker, empty uuid") << "k8s" << VNTConn::NODE_FILE << "" << "alpha" << true;
        // The fixed worker is stopped, so nothing is current, and the combo is locked all the
        // same.
        QTest::newRow("fixed worker not ready") << "aws" << VNTConn::NODE_FILE << "gamma-mssql" << "" << false;
    }
    void bind_rules() {
        QFETCH(QString, region);
        QFETCH(VNTConn, kind);
        QFETCH(QString, node_uuid);
        QFETCH(QString, current);
        QFETCH(bool, enabled);
        const CloudRegionPtr r = region_of(region);
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha", "ready:beta-mssql", "stopped:gamma-mssql"});
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        Seen seen;
        listen(*w, seen);
        // An empty node_uuid in a row can mean "not given" or "given but empty". The row's tag
        // tells them apart, so renaming that row would turn it into the plain case without any
        // failure to warn about it.
        const bool fixed = QTest::currentDataTag() == QByteArray("fixed worker, empty uuid") || !node_uuid.isEmpty();
        Exp2WorkerNodeMgr mgr(w, r, connection(kind), std::make_shared<Explore2Task>(Explore2Mode::LOAD),
                              fixed ? std::optional<QString>(node_uuid) : std::nullopt);
        mgr.initialize();
        QCOMPARE(seen.changed, 1);
        QCOMPARE(combo(*w)->isEnabled(), enabled);
        const CloudNodePtr got = mgr.get_current_node();
        // When no worker is current, a null QString is compared with the row's empty one. Qt
        // treats the two as equal.
        QCOMPARE(got ? got->name : QString(), current);
        QCOMPARE(got, w->get_current_node());
        // The manager keeps the whole list it handed over, stopped workers included.
        QVERIFY(mgr.node_list);
        QCOMPARE(mgr.node_list->size(), 3);
        QCOMPARE(*mgr.node_list, fleet->nodes.value(r->hash_key()));
    }

    // on_display: whether the launch flow opens, with which subtitle and extension, by region kind, connection
    // kind and workers; the pane is bound anew before the flow opens, and every display asks again.
    void launch_data() {
        QTest::addColumn<QString>("region");
        QTest::addColumn<VNTConn>("kind");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<int>("launches");  // over two displays
        QTest::addColumn<QString>("subtitle");
        QTest::addColumn<QString>("extension");  // "-": none
        const QString mssql = QStringLiteral("You need to be online with Microsoft SQL Server capability to connect");
        const QString pg = QStringLiteral("You need to be online to connect to PostgreSQL");
        const QString s3 = QStringLiteral("You need to be online to connect to Amazon S3");
        // Having alpha online is not enough in a cluster when the extension is missing. The list
        // does not change between the displays, so both of them open the flow.
        QTest::newRow("cluster, extension, no worker holds it") << "k8s" << VNTConn::MSSQL << QStringList{"ready:alpha"} << true
                                                                << 2 << mssql << "mssql";
        QTest::newRow("cluster, extension, only a stopped worker holds it")
            << "k8s" << VNTConn::MSSQL << QStringList{"ready:alpha", "stopped:beta-mssql"} << true << 2 << mssql << "mssql";
        // Capitals in the worker's name do not hide the capability, in line with how the pane
        // matches names, so no launch is needed.
        QTest::newRow("cluster, extension in capitals") << "k8s" << VNTConn::MSSQL << QStringList{"ready:Beta-MSSQL"} << true << 0
                                                        << "" << "-";
        QTest::newRow("cluster, plain kind, active worker") << "k8s" << VNTConn::POSTGRESQL << QStringList{"ready:alpha"} << true
                                                            << 0 << "" << "-";
        QTest::newRow("cluster, plain kind, no worker") << "k8s" << VNTConn::POSTGRESQL << QStringList() << true << 2 << pg << "-";
        // On the first display nothing has been loaded, so the flow opens even though the fleet
        // has an active worker. Binding for that launch loads the list, and the second display
        // finds alpha in it: one launch instead of two.
        QTest::newRow("cluster, before the first load") << "k8s" << VNTConn::POSTGRESQL << QStringList{"ready:alpha"} << false
                                                        << 1 << pg << "-";
        QTest::newRow("local container, no worker") << "local_container" << VNTConn::S3 << QStringList() << true << 2 << s3 << "-";
        QTest::newRow("local container, stopped worker") << "local_container" << VNTConn::S3 << QStringList{"stopped:alpha"} << true
                                                         << 2 << s3 << "-";
        // The worker is ready and would be offered by the pane, but activity is what decides about
        // the launch, so the flow still opens.
        QTest::newRow("local container, inactive worker listed as ready")
            << "local_container" << VNTConn::S3 << QStringList{"inactive:alpha"} << true << 2 << s3 << "-";
        // In a local container any active worker will do, even one whose name lacks the extension.
        // As the next row shows, the extension is still passed on once a launch is needed.
        QTest::newRow("local container, extension kind, active worker")
            << "local_container" << VNTConn::MSSQL << QStringList{"ready:alpha"} << true << 0 << "" << "-";
        QTest::newRow("local container, extension kind, no worker")
            << "local_container" << VNTConn::MSSQL << QStringList() << true << 2 << mssql << "mssql";
        // Cloud accounts and this computer do not open the flow on display, even with no worker at
        // all. The user starts it from the combo's own entry.
        QTest::newRow("cloud account, no worker") << "aws" << VNTConn::S3 << QStringList() << true << 0 << "" << "-";
        QTest::newRow("this computer, no worker") << "local" << VNTConn::MSSQL << QStringList() << true << 0 << "" << "-";
    }
    void launch() {
        QFETCH(QString, region);
        QFETCH(VNTConn, kind);
        QFETCH(QStringList, listed);
        QFETCH(bool, initialized);
        QFETCH(int, launches);
        QFETCH(QString, subtitle);
        QFETCH(QString, extension);
        const CloudRegionPtr r = region_of(region);
        fleet->nodes[r->hash_key()] = nodes(listed);
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        Seen seen;
        listen(*w, seen);
        // The double now reads this test's counter on each launch. The counter dies with this
        // function, and cleanup discards the double before another test could launch through it.
        fleet->changes_heard = &seen.changed;
        Exp2WorkerNodeMgr mgr(w, r, connection(kind), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        if (initialized) mgr.initialize();
        // This is 1 after initialize and 0 without it, and it serves as the base for the counts
        // below.
        const int loaded = seen.changed;
        mgr.on_display();
        mgr.on_display();
        QCOMPARE(fleet->launches.size(), launches);
        for (int i = 0; i < launches; ++i) {
            const FleetDouble::Launch& l = fleet->launches[i];
            QCOMPARE(l.region, r);
            QCOMPARE(l.subtitle, std::optional<QString>(subtitle));
            QCOMPARE(l.extension_requested, extension == "-" ? std::nullopt : std::optional<QString>(extension));
            // With initialize, loaded is 1, so the first launch must have heard 2 changes and the
            // second 3. Without it, loaded is 0 and the single launch must have heard 1. A bind
            // made after the launch would be one short.
            QCOMPARE(l.changes_heard, loaded + i + 1);  // bound anew, and heard, before the flow opened
        }
        if (launches == 0) QCOMPARE(seen.changed, loaded);  // no launch: no load either
        // The manager goes straight to the fleet here, so the pane's own launch signal stays
        // silent.
        QCOMPARE(seen.launch, 0);
    }

    // "Start New Worker" opens the fleet's flow for the region alone, whatever the region and its workers.
    void start_new_entry_data() {
        QTest::addColumn<QString>("region");
        QTest::newRow("cluster") << "k8s";
        QTest::newRow("local container") << "local_container";
        QTest::newRow("cloud account") << "aws";
        QTest::newRow("this computer") << "local";
    }
    void start_new_entry() {
        QFETCH(QString, region);
        const CloudRegionPtr r = region_of(region);
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha"});
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        parent.show();
        Exp2WorkerNodeMgr mgr(w, r, connection(VNTConn::POSTGRESQL), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        mgr.initialize();
        QCOMPARE(combo(*w)->currentText(), QStringLiteral("alpha (12.5GB free memory)"));
        // alpha is the only worker, so one step down lands on "Start New Worker".
        QTest::keyClick(combo(*w), Qt::Key_Down);
        QCOMPARE(combo(*w)->currentText(), QStringLiteral("Start New Worker"));
        QCOMPARE(fleet->launches.size(), 1);
        QCOMPARE(fleet->launches[0].region, r);
        // Unlike a launch caused by on_display, a launch the user asks for carries no reason and
        // no extension.
        QVERIFY(!fleet->launches[0].subtitle);
        QVERIFY(!fleet->launches[0].extension_requested);
        QVERIFY(!mgr.get_current_node());
    }

    // With the application's own fleet, whose launch flows are not there yet, the refusal reaches the
    // uncaught-error hook from the combo's handler; the pane stays usable.
    void start_new_entry_with_the_real_fleet() {
        set_worker_fleet_ops(nullptr);
        UncaughtExcHook hook;
        QStringList boxes;
        // Collects the messages in place of opening a box, which would otherwise wait for a click
        // that nobody makes.
        hook.styled_box = [&](QWidget*, const QString& msg, const QString&) { boxes << msg; };
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        parent.show();
        // Listed regions pass the fleet's online gate; the template loads they ask for are left unrun.
        vnt_test::ScopedManualClock clock;
        worker_fleet_glbl().set_region_list({region_of("aws")});
        // Restores the global fleet on every way out, including the early return of a failed
        // check. It is declared ahead of the manager, so the manager is destroyed before the fleet
        // is reset.
        const auto reset = qScopeGuard([] { worker_fleet_glbl().testing_reset(); });
        Exp2WorkerNodeMgr mgr(w, region_of("aws"), connection(VNTConn::S3), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        mgr.initialize();
        QCOMPARE(entries(*w), with_fixed({}));
        QTest::keyClick(combo(*w), Qt::Key_Down);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes[0].contains(QStringLiteral("Launch dialogs are not available")), qPrintable(boxes[0]));
        // Moving away from the entry works after the refusal and raises no second message, so the
        // error did not leave the combo stuck.
        QTest::keyClick(combo(*w), Qt::Key_Home);
        QCOMPARE(combo(*w)->currentText(), QStringLiteral("Please select"));
        QCOMPARE(boxes.size(), 1);
    }

    // "Reload Workers" asks the fleet for one refresh and says so on the status bar for the notifier's default
    // time; the pane waits for the fleet's change event.
    void reload_entry() {
        TabFixtureWindow window;
        VNTStatusBar* bar = window.win->statusbar;
        QVERIFY(bar);
        const QDateTime now = QDateTime::currentDateTime();
        // A frozen clock allows an exact comparison of the hide time below, with no tolerance for
        // elapsed time.
        bar->clock = [now] { return now; };
        const CloudRegionPtr r = region_of("aws");
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha"});
        auto* w = new Exp2WorkerNodeWidget(window.win);
        window.win->show();
        Seen seen;
        listen(*w, seen);
        Exp2WorkerNodeMgr mgr(w, r, connection(VNTConn::S3), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        mgr.initialize();
        // Taken after the first load, so the later comparison shows that the reload entry by
        // itself reads nothing from the fleet.
        const int reads = fleet->node_list_reads;
        QTest::keyClick(combo(*w), Qt::Key_End);
        QCOMPARE(fleet->refreshed, QList<CloudRegionPtr>{r});
        const QString msg = QStringLiteral(
            "Reloading current Ruzid Ivedurs, please wait a few seconds and select the new Active Ruzid Ivedur.");
        QCOMPARE(bar->currentMessage(), msg);
        // The message has 98 characters at 90 milliseconds each, which makes 8820. A change to the
        // wording changes its length, and both this number and the hide time below must follow.
        QCOMPARE(int(msg.size()) * 90, 8820);
        QCOMPARE(bar->time_to_hide, std::optional<QDateTime>(now.addMSecs(8820)));
        QCOMPARE(seen.changed, 1);  // the first fill only
        QCOMPARE(fleet->node_list_reads, reads);
        // The pane does not jump back while it waits. The fixed entry stays current until a new
        // list is bound.
        QCOMPARE(combo(*w)->currentText(), QStringLiteral("Reload Workers"));
        // The fleet's change event then binds the new list.
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha", "ready:beta"});
        // The double sends its event directly and the pane has been refilled when the call
        // returns, so the checks need no waiting.
        fleet->events().on_cloud_nodes_changed(r);
        QCOMPARE(seen.changed, 2);
        QCOMPARE(entries(*w), with_fixed({"alpha (12.5GB free memory)", "beta (12.5GB free memory)"}));
        // "Reload Workers" was current and is no worker, so nothing is remembered and the first
        // ready worker is taken.
        QCOMPARE(combo(*w)->currentText(), QStringLiteral("alpha (12.5GB free memory)"));
        // Deletion is only queued, so the manager, a local of this function, is destroyed while
        // its pane still exists.
        w->deleteLater();
    }

    // End to end with the application's fleet on this computer's region: an agent starts, "Reload Workers" lists
    // the real agents in the background, the fleet announces the new list and the pane offers the running ones.
    void reload_with_the_real_fleet() {
        set_worker_fleet_ops(nullptr);
        TabFixtureWindow window;
        const CloudRegionPtr r = local_region();
        auto* w = new Exp2WorkerNodeWidget(window.win);
        window.win->show();
        Seen seen;
        listen(*w, seen);
        Exp2WorkerNodeMgr mgr(w, r, connection(VNTConn::NODE_FILE), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        mgr.initialize();
        QCOMPARE(seen.changed, 1);
        const CloudNodePtr fresh = workers.launch(QStringLiteral("Fresh agent"));
        QVERIFY(fresh);
        QTest::keyClick(combo(*w), Qt::Key_End);
        QCOMPARE(seen.reload, 1);
        // The real listing runs in the background, so the test keeps the event loop turning until
        // the second change arrives, for at most 20 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(seen.changed, 2, 20000);
        // Cuts off the fixed entries: with two workers the combo holds five, and mid(1, 2) leaves
        // the two in the middle. Sorting follows because the order of the real listing is not part
        // of what is tested.
        QStringList offered = entries(*w).mid(1, combo(*w)->count() - 3);
        offered.sort();
        QCOMPARE(offered.size(), 2);
        QVERIFY2(offered[0].startsWith(QStringLiteral("Fresh agent (")) && offered[1].startsWith(QStringLiteral("Running agent (")),
                 qPrintable(offered.join('|')));
        const CloudNodePtr current = mgr.get_current_node();
        QVERIFY(current && current->ready);
        // Either running agent may come first in the listing, so both are accepted as the current
        // one.
        QVERIFY(current->uuid == running->uuid || current->uuid == fresh->uuid);
        QCOMPARE(mgr.node_list->size(), 3);  // the stopped agent is read, not offered
        // Ends the agent started here, leaving the two shared ones from initTestCase for the other
        // tests.
        QVERIFY(api_manager_glbl().terminate_node({fresh}).success);
        w->deleteLater();
    }

    // A nodes-changed event for any region reloads the manager's own region; one before initialize binds too.
    void fleet_event_data() {
        QTest::addColumn<bool>("initialized");
        QTest::addColumn<bool>("same_region");
        QTest::newRow("own region") << true << true;
        QTest::newRow("another region") << true << false;
        // The hardest case: the manager has loaded nothing and the event names another region, yet
        // its own region must still be bound.
        QTest::newRow("before initialize") << false << false;
    }
    void fleet_event() {
        QFETCH(bool, initialized);
        QFETCH(bool, same_region);
        const CloudRegionPtr r = region_of("k8s");
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha"});
        QWidget parent;
        auto* w = new Exp2WorkerNodeWidget(&parent);
        Seen seen;
        listen(*w, seen);
        Exp2WorkerNodeMgr mgr(w, r, connection(VNTConn::POSTGRESQL), std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        if (initialized) mgr.initialize();
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha", "ready:beta"});
        fleet->events().on_cloud_nodes_changed(same_region ? r : region_of("aws"));
        // Initialize accounts for one change and the event for another. Without initialize the
        // event's fill is the only one.
        QCOMPARE(seen.changed, initialized ? 2 : 1);
        QCOMPARE(entries(*w), with_fixed({"alpha (12.5GB free memory)", "beta (12.5GB free memory)"}));
        QCOMPARE(mgr.get_current_node()->name, QStringLiteral("alpha"));
        QCOMPARE(mgr.node_list->size(), 2);
    }

    // A fleet event after the source's pane, or the manager, is gone reaches nobody.
    void fleet_event_after_the_source_is_gone_data() {
        QTest::addColumn<bool>("pane_gone");
        QTest::newRow("pane destroyed, manager kept") << true;
        QTest::newRow("manager destroyed, pane kept") << false;
    }
    void fleet_event_after_the_source_is_gone() {
        QFETCH(bool, pane_gone);
        const CloudRegionPtr r = region_of("local_container");
        fleet->nodes[r->hash_key()] = nodes({"ready:alpha"});
        // Held by pointer so that the pane can be destroyed in the middle of the test while the
        // manager lives on.
        auto parent = std::make_unique<QWidget>();
        auto* w = new Exp2WorkerNodeWidget(parent.get());
        Seen seen;
        listen(*w, seen);
        auto mgr = std::make_unique<Exp2WorkerNodeMgr>(w, r, connection(VNTConn::S3),
                                                       std::make_shared<Explore2Task>(Explore2Mode::LOAD));
        mgr->initialize();
        const int reads = fleet->node_list_reads;
        if (pane_gone)
            parent.reset();
        else
            mgr.reset();
        fleet->events().on_cloud_nodes_changed(r);
        // An equal count proves that no handler of the manager ran, since reloading would have to
        // read the node list.
        QCOMPARE(fleet->node_list_reads, reads);
        // The pane pointer may be used in this branch alone. In the other one the pane was deleted
        // together with its parent.
        if (!pane_gone) {
            QCOMPARE(seen.changed, 1);
            // The pane's own requests reach no manager either.
            QTest::keyClick(combo(*w), Qt::Key_End);
            // The key press does choose "Reload Workers", but with the manager gone nobody passes
            // the request on to the fleet.
            QVERIFY(fleet->refreshed.isEmpty());
        } else {
            // The manager's reference to the pane clears itself when the pane is destroyed, so its
            // destructor below does not work on a deleted widget.
            QVERIFY(!mgr->wn_widget);
            mgr.reset();  // and the manager goes quietly after its pane
        }
    }
};

// The test class is declared in a source file with Q_OBJECT, so the moc output has to be included
// below. Without it the class's meta-object code would be missing at link time.
VNT_TEST_MAIN(TestExp2WorkerNode)
#include "test_explorer_worker_node.moc"
