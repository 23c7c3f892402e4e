// The explorer's connection tree: the converter's rows for a group (folders along keys, the write and region
// filters, a connection that cannot be a row), and the pane driven through its real tree view (clicks, right
// clicks, binding and marking).
#include "test_common.h"
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/tree_store_conn.h"
#include "explorer/connection_tree.h"
#include "explorer/explore_task.h"
#include "ui_ui_explorer_connection_tree_form.h"

#include "vantoracore/cloud.h"
#include "vantoracore/defined_connections.h"

#include <QtWidgets>
#include <memory>
#include <vector>

using namespace vantoracore;

namespace {

// Two regions with different names and keys, shared as single objects. Region checks on rows
// compare the shared pointers, so they pass only if the converter hands on the very object it was
// given.
const CloudRegionPtr here = std::make_shared<const LocalRegion>(QStringLiteral("here"), QStringLiteral("This Machine"));
const CloudRegionPtr aws = std::make_shared<const AWSRegion>(QStringLiteral("us-east-1"), QStringLiteral("US East"));

// An aggregate, so a test can name just the fields that differ, as in {.worker = true, .ready =
// false}. Designated initializers must follow the declaration order, so moving a field here can
// stop the calls below from compiling.
struct ConnOpts {
    bool can_write = true;
    bool worker = false;
    bool ready = true;
    QString instance_id = QStringLiteral("i-1");
    CloudRegionPtr region = here;
};

// The instance id is copied only for a worker, so setting instance_id without worker = true has no
// effect. Passing an empty instance_id together with worker = true builds the connection that
// cannot become a row.
Exp2DefinedConnectionPtr dc(const QString& uuid, const QString& key, ConnOpts o = {}) {
    auto c = std::make_shared<DefinedConnection>();
    c->uuid = uuid;
    c->key = key;
    c->can_write = o.can_write;
    c->is_worker_node = o.worker;
    c->ready = o.ready;
    if (o.worker) c->node_instance_id = o.instance_id;
    c->region = o.region;
    return c;
}

std::vector<Exp2DefinedConnectionPtr> by_keys(const QStringList& keys) {
    std::vector<Exp2DefinedConnectionPtr> list;
    // The argument is built before the list grows, so numbering starts at 1: keys {"a", "b"}
    // become u1 and u2. Tests that look up or mark a uuid rely on this order.
    for (const QString& k : keys) list.push_back(dc(QStringLiteral("u%1").arg(list.size() + 1), k));
    return list;
}

// There is no default case, so a compiler that checks enum switches can point out an element type
// added later. A value outside the enumerators falls through to "?", which then shows up in the
// outline instead of passing unseen.
QString kind(const ExploreConnTreeElement& e) {
    switch (e.element_type) {
        case ExploreConnTreeElementType::REGION: return QStringLiteral("R");
        case ExploreConnTreeElementType::LAUNCH_NEW: return QStringLiteral("L");
        case ExploreConnTreeElementType::DIRECTORY: return QStringLiteral("D");
        case ExploreConnTreeElementType::WORKER_CONNECTION: return QStringLiteral("W");
        case ExploreConnTreeElementType::NON_WORKER_CONNECTION: return QStringLiteral("C");
    }
    return QStringLiteral("?");
}

// "R:US East(L:New Worker,D:a(C:b))": kind, name and children, in order.
QString outline(const std::vector<ExploreConnTreeElementPtr>& rows) {
    QStringList parts;
    for (const auto& e : rows) {
        QString text = kind(*e) + ':' + e->name.value_or(QStringLiteral("<none>"));
        // Parentheses appear only around children. A row without any ends after its name, as
        // "L:New Worker" does, so a folder left empty would read "D:a" and not "D:a()".
        if (!e->sub_elements.empty()) text += '(' + outline(e->sub_elements) + ')';
        parts << text;
    }
    return parts.join(',');
}

// The same outline read back from a model, through its indexes.
QString model_outline(const QAbstractItemModel* model, const QModelIndex& parent = {}) {
    QStringList parts;
    for (int r = 0; r < model->rowCount(parent); ++r) {
        const QModelIndex i = model->index(r, 0, parent);
        QString text = i.data().toString();
        if (model->rowCount(i) > 0) text += '(' + model_outline(model, i) + ')';
        parts << text;
    }
    return parts.join(',');
}

// Looks from the first top-level row downwards, going into a row's children before its next
// sibling, and stops at the first exact match. Where a name occurs twice, as "New Worker" does
// under two regions, the upper one wins. An unknown name gives an invalid index.
QModelIndex find(const QAbstractItemModel* model, const QString& name) {
    const QModelIndexList hits =
        model->match(model->index(0, 0), Qt::DisplayRole, name, 1, Qt::MatchExactly | Qt::MatchRecursive);
    return hits.isEmpty() ? QModelIndex() : hits.first();
}

// Gives one entry per selected index, so comparing with a one-name list also proves that nothing
// else is selected.
QStringList selected_names(QTreeView* view) {
    QStringList names;
    for (const QModelIndex& i : view->selectionModel()->selectedIndexes()) names << i.data().toString();
    return names;
}

// A shown pane in a window, so presses reach it as a user's do.
struct ShownPane {
    QWidget window;
    // Owned by window through Qt's parent link and deleted with it; this pointer must not be
    // deleted separately.
    Exp2ConnTreeWidget* pane = nullptr;
    explicit ShownPane(QSize size = {320, 400}) {
        auto* layout = new QVBoxLayout(&window);
        pane = new Exp2ConnTreeWidget(&window);
        layout->addWidget(pane);
        window.resize(size);
        window.show();
        // An exposure timeout only logs a warning. The test goes on, and later checks on positions
        // or clicks may then be the ones that fail.
        if (!QTest::qWaitForWindowExposed(&window)) qWarning("window not exposed");
    }
    QTreeView* view() const { return pane->conn_tree_view; }
    QPoint at(const QString& name) const {
        // Scrolling has to come first: visualRect() is in viewport coordinates and is empty for a
        // row that cannot be seen. The returned point holds only until the view scrolls again, so
        // use it at once.
        view()->scrollTo(find(view()->model(), name));
        return view()->visualRect(find(view()->model(), name)).center();
    }
    // QTest's click sends a press and a release but no context menu event, which normally comes
    // from the platform. It is therefore sent by hand afterwards, in the order a user causes them:
    // the press selects the row, then the menu request arrives. Both go to the viewport, with pos
    // in its coordinates.
    void right_click(const QPoint& pos) {
        QTest::mouseClick(view()->viewport(), Qt::RightButton, {}, pos);
        QContextMenuEvent menu(QContextMenuEvent::Mouse, pos);
        QApplication::sendEvent(view()->viewport(), &menu);
    }
};

}  // namespace

// QtTest runs the private slots in declaration order and calls a slot whose name ends in _data
// first, to supply the rows for the slot of the same name without the suffix. The two names must
// stay in step. The log capture is shared by all tests, so a test that reads it calls mark() first
// and sees just the lines written since.
class TestExp2SourceTree : public QObject {
    Q_OBJECT
    vnt_test::LogCapture log;

private Q_SLOTS:
    // Runs once before the first test. The log goes under the temporary home, and the capture
    // started here is what the later mark() and since_mark() calls read.
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
        log.start(QDir(QString::fromStdString(vnt_test::temp_home())).filePath("exp2_source_tree.log"), true);
    }

    // ---- converter --------------------------------------------------------------------------------------

    void keys_become_folders_data() {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QString>("children");  // under the region row
        QTest::newRow("nested, first occurrence order")
            << QStringList{"sales/eu/db1", "sales/eu/db2", "sales/us/db3", "misc"}
            << "L:New Worker,D:sales(D:eu(C:db1,C:db2),D:us(C:db3)),C:misc";
        QTest::newRow("no slash: under the region") << QStringList{"db"} << "L:New Worker,C:db";
        // Empty key parts are kept, not collapsed. "a//b" splits into "a", "" and "b", giving a
        // folder with an empty name between the two; a leading slash gives such a folder at the
        // top, and a trailing one gives a connection with an empty name.
        QTest::newRow("a//b") << QStringList{"a//b"} << "L:New Worker,D:a(D:(C:b))";
        QTest::newRow("/a") << QStringList{"/a"} << "L:New Worker,D:(C:a)";
        QTest::newRow("a/") << QStringList{"a/"} << "L:New Worker,D:a(C:)";
        QTest::newRow("empty key") << QStringList{""} << "L:New Worker,C:";
        QTest::newRow("names compare exactly") << QStringList{"Sales/x", "sales/y"}
                                               << "L:New Worker,D:Sales(C:x),D:sales(C:y)";
        // The order of the keys matters. With "db" first, the part "db" of "db/x" finds the row
        // already there and hangs "x" under that connection. In the next case the folder comes
        // first, and the connection "db" still gets a row of its own beside it.
        QTest::newRow("db then db/x") << QStringList{"db", "db/x"} << "L:New Worker,C:db(C:x)";
        QTest::newRow("db/x then db") << QStringList{"db/x", "db"} << "L:New Worker,D:db(C:x),C:db";
        // Rows keep the order of the list; folders are not gathered before connections, nor is
        // anything sorted by name.
        QTest::newRow("folders and connections interleave") << QStringList{"b", "a/x", "c"}
                                                            << "L:New Worker,C:b,D:a(C:x),C:c";
        // Even an empty group yields its region row with New Worker in it.
        QTest::newRow("no connections") << QStringList{} << "L:New Worker";
    }
    void keys_become_folders() {
        QFETCH(QStringList, keys);
        QFETCH(QString, children);
        Exp2DefinedConnectionGroupConverter converter;
        const auto list = by_keys(keys);
        // The group's region is aws while the connections from by_keys() carry here. That
        // difference is what lets the checks below tell which of the two a row's region came from.
        const auto rows = converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, aws));
        // Besides comparing the text, this guards the indexing below: QCOMPARE leaves the test on
        // a mismatch, so past this point there is one region row and its first child is New
        // Worker.
        QCOMPARE(outline(rows), "R:US East(" + children + ")");
        const ExploreConnTreeElement& region_row = *rows[0];
        QCOMPARE(region_row.region, aws);
        const ExploreConnTreeElement& launch = *region_row.sub_elements[0];
        QCOMPARE(launch.uuid, QStringLiteral("LAUNCH_NEW"));
        QCOMPARE(launch.region, aws);
        // Connection rows carry their connection's uuid; folders take the region of the connection that made them.
        std::function<void(const ExploreConnTreeElement&)> check = [&](const ExploreConnTreeElement& e) {
            // A check that fails inside this lambda records the failure but leaves only the
            // current call; the walk continues with the remaining rows. It descends into
            // connection rows as well as folders, since "db" followed by "db/x" puts a row under a
            // connection.
            for (const auto& child : e.sub_elements) {
                if (child->element_type == ExploreConnTreeElementType::DIRECTORY) QCOMPARE(child->region, here);
                if (child->element_type == ExploreConnTreeElementType::NON_WORKER_CONNECTION)
                    QVERIFY(std::any_of(list.begin(), list.end(), [&](const auto& c) { return c->uuid == child->uuid; }));
                check(*child);
            }
        };
        check(region_row);
    }

    void flat_group_keeps_whole_keys() {
        Exp2DefinedConnectionGroupConverter converter;
        // The third argument, false, asks for a flat group: no region row, no New Worker, and a
        // slash stays part of the name, so "a/b" is one row.
        const auto rows =
            converter.create_element_list_from_group(Exp2DefinedConnectionGroup(by_keys({"a/b", "Local Files"}), here, false));
        QCOMPARE(outline(rows), QStringLiteral("C:a/b,C:Local Files"));
        QCOMPARE(rows[0]->uuid, QStringLiteral("u1"));
    }

    void write_filter_data() {
        QTest::addColumn<bool>("branch");
        QTest::addColumn<bool>("can_write");
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("debug_lines");
        // u1 "w/one" writable, u2 "ro/two" read-only, u3 "three" read-only.
        QTest::newRow("branch, write") << true << true << "R:This Machine(L:New Worker,D:w(C:one))" << 0;
        QTest::newRow("branch, read") << true << false
                                      << "R:This Machine(L:New Worker,D:w(C:one),D:ro(C:two),C:three)" << 0;
        QTest::newRow("flat, write") << false << true << "C:w/one" << 2;
        QTest::newRow("flat, read") << false << false << "C:w/one,C:ro/two,C:three" << 0;
    }
    void write_filter() {
        QFETCH(bool, branch);
        QFETCH(bool, can_write);
        QFETCH(int, debug_lines);
        const std::vector<Exp2DefinedConnectionPtr> list{dc("u1", "w/one"), dc("u2", "ro/two", {.can_write = false}),
                                                         dc("u3", "three", {.can_write = false})};
        Exp2DefinedConnectionGroupConverter converter;
        // Marked right before the conversion, so the count below covers that call alone.
        log.mark();
        const auto rows = converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, here, branch), can_write);
        QTEST(outline(rows), "rows");
        const QString lines = log.since_mark();
        // Each dropped connection is expected to write one line with an arrow. The count of 2,
        // with u2 and u3 both named below, also shows that the writable u1 was not logged.
        QCOMPARE(int(lines.count(" -> ")), debug_lines);
        if (debug_lines) {
            QVERIFY(lines.contains("True -> u2 ro/two False"));
            QVERIFY(lines.contains("True -> u3 three False"));
        }
    }

    // With every connection filtered out, the two group kinds differ: a branch group keeps its
    // region row so that New Worker can still be reached, while a flat group has nothing left to
    // show.
    void all_read_only_in_save_mode() {
        Exp2DefinedConnectionGroupConverter converter;
        const std::vector<Exp2DefinedConnectionPtr> list{dc("u1", "a/x", {.can_write = false}),
                                                         dc("u2", "y", {.can_write = false})};
        QCOMPARE(outline(converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, aws), true)),
                 QStringLiteral("R:US East(L:New Worker)"));
        QVERIFY(converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, aws, false), true).empty());
    }

    void connection_that_cannot_be_a_row_is_left_out_data() {
        QTest::addColumn<bool>("branch");
        QTest::addColumn<QString>("rows");
        // The bad connection sits between good ones, so the expected rows show that conversion
        // goes on after it and keeps the order of the rest.
        QTest::newRow("branch") << true << "R:This Machine(L:New Worker,C:first,D:w(W:ok),C:last)";
        QTest::newRow("flat") << false << "C:first,W:w/ok,C:last";
    }
    void connection_that_cannot_be_a_row_is_left_out() {
        QFETCH(bool, branch);
        // A worker connection without its instance id cannot be a row; it must not empty the tree.
        const std::vector<Exp2DefinedConnectionPtr> list{
            dc("u1", "first"), dc("bad-uuid", "broken/folder/bad", {.worker = true, .instance_id = {}}),
            dc("u3", "w/ok", {.worker = true, .ready = false}), dc("u4", "last")};
        Exp2DefinedConnectionGroupConverter converter;
        log.mark();
        const auto rows = converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, here, branch));
        QTEST(outline(rows), "rows");  // and no folder "broken" left behind
        const QString lines = log.since_mark();
        // The log must name the left-out connection by its uuid, as a warning, because the tree
        // itself gives no sign of it.
        QVERIFY(lines.contains("bad-uuid"));
        QVERIFY(lines.contains("warning"));
        QVERIFY(!lines.contains("u3"));
    }

    // ---- manager ----------------------------------------------------------------------------------------

    void manager_region_filter_and_order_data() {
        QTest::addColumn<bool>("aws_only");
        QTest::addColumn<QString>("tree");
        // Two groups of the same region stay two region rows and are not merged. A null region
        // means no filter.
        QTest::newRow("every region, in the given order")
            << false << "Local Files,This Machine(New Worker,x),US East(New Worker,s3),US East(New Worker,again)";
        // The filter goes by the group's region and applies to flat groups too, so "Local Files",
        // whose group belongs to here, disappears along with "This Machine".
        QTest::newRow("one region, the local group too")
            << true << "US East(New Worker,s3),US East(New Worker,again)";
    }
    void manager_region_filter_and_order() {
        QFETCH(bool, aws_only);
        // Declared before the manager, so it is destroyed after it and the pane outlives the
        // manager that was given its pointer.
        ShownPane shown;
        // A region equal by hash key, not the same object, selects the groups.
        Exp2ConnTreeWidgetMgr mgr(shown.pane, false,
                                  aws_only ? std::make_shared<const AWSRegion>(QStringLiteral("us-east-1")) : nullptr);
        const std::vector<Exp2DefinedConnectionGroup> groups{
            Exp2DefinedConnectionGroup({dc("local", "Local Files")}, here, false),
            Exp2DefinedConnectionGroup({dc("u1", "x")}, here), Exp2DefinedConnectionGroup({dc("u2", "s3")}, aws),
            Exp2DefinedConnectionGroup({dc("u3", "again")}, aws)};
        mgr.show(groups);
        QTEST(model_outline(shown.view()->model()), "tree");
        QVERIFY(selected_names(shown.view()).isEmpty());
        QCOMPARE(shown.view()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Connections"));
    }

    void manager_marks_the_given_connection() {
        ShownPane shown;
        Exp2ConnTreeWidgetMgr mgr(shown.pane, true);
        const std::vector<Exp2DefinedConnectionGroup> groups{
            Exp2DefinedConnectionGroup({dc("u1", "a/b/target"), dc("u2", "other")}, aws)};
        // The connection is found by uuid, not by name, and two folders down: "u1" selects the row
        // "target".
        mgr.show(groups, QStringLiteral("u1"));
        QCOMPARE(selected_names(shown.view()), QStringList{"target"});
        // show() binds a new tree first, so the earlier mark is gone and an unknown uuid leaves
        // nothing selected. This differs from calling mark_as_selected() alone with an unknown
        // uuid, which keeps the old mark.
        mgr.show(groups, QStringLiteral("nobody"));
        QVERIFY(selected_names(shown.view()).isEmpty());
        mgr.show({}, QStringLiteral("u1"));  // nothing to show: an empty tree, still bound
        QCOMPARE(shown.view()->model()->rowCount(), 0);
        QVERIFY(selected_names(shown.view()).isEmpty());
    }

    // ---- pane -------------------------------------------------------------------------------------------

    void pane_as_built() {
        QWidget parent;
        Exp2ConnTreeWidget pane(&parent);
        QCOMPARE(pane.objectName(), QStringLiteral("exp2_source_tree_widget"));
        QCOMPARE(pane.windowTitle(), QStringLiteral("Form"));
        QCOMPARE(pane.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(pane.sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(pane.ui->verticalLayout->contentsMargins(), QMargins(0, 0, 0, 0));
        QCOMPARE(pane.ui->verticalLayout->count(), 1);
        QCOMPARE(pane.ui->verticalLayout->itemAt(0)->widget(), pane.conn_tree_view);
        QCOMPARE(pane.conn_tree_view->objectName(), QStringLiteral("conn_tree_view"));
        QCOMPARE(pane.conn_tree_view->contextMenuPolicy(), Qt::CustomContextMenu);
        QCOMPARE(pane.conn_tree_view->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
        QVERIFY(!pane.conn_tree_view->header()->isHidden());
        // No model exists until the first bind. That is a different state from an empty bind,
        // which installs a model with a header and no rows, and in which marking is allowed.
        QVERIFY(!pane.conn_tree_view->model());
        // Marking before any bind is a caller's mistake: logged, nothing else.
        log.mark();
        pane.mark_as_selected(QStringLiteral("u1"));
        QVERIFY(log.since_mark().contains("Connection tree marked before it was bound"));
        QVERIFY(!pane.conn_tree_view->model());
    }

    void bind_replaces_the_tree() {
        ShownPane shown;
        Exp2DefinedConnectionGroupConverter converter;
        // An empty list still installs a model, so the header is there and marking an unknown uuid
        // quietly selects nothing.
        shown.pane->bind_conn_tree({});
        QCOMPARE(shown.view()->model()->rowCount(), 0);
        QCOMPARE(shown.view()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Connections"));
        shown.pane->mark_as_selected(QStringLiteral("u1"));
        QVERIFY(selected_names(shown.view()).isEmpty());

        shown.pane->bind_conn_tree(converter.create_element_list_from_group(
            Exp2DefinedConnectionGroup({dc("u1", "a/b/c"), dc("u2", "d")}, aws)));
        // QPointer turns null when its object is destroyed, so these two can be tested after the
        // next bind without touching freed memory. The selection model is tracked separately
        // because a view does not delete the old one when it gets a new model.
        QPointer<QAbstractItemModel> first_model = shown.view()->model();
        QPointer<QItemSelectionModel> first_selection = shown.view()->selectionModel();
        shown.pane->mark_as_selected(QStringLiteral("u2"));
        QCOMPARE(selected_names(shown.view()), QStringList{"d"});

        shown.pane->bind_conn_tree(converter.create_element_list_from_group(
            Exp2DefinedConnectionGroup({dc("u2", "x/y/d"), dc("u5", "x/z")}, here)));
        QCOMPARE(model_outline(shown.view()->model()), QStringLiteral("This Machine(New Worker,x(y(d),z))"));
        // "u2" was marked and is also in the new list, yet nothing is selected: a mark belongs to
        // one binding, and the caller must mark again after each bind.
        QVERIFY(selected_names(shown.view()).isEmpty());
        // Every branch expanded, at every depth.
        for (const QString& name : {"This Machine", "x", "y"}) QVERIFY(shown.view()->isExpanded(find(shown.view()->model(), name)));
        // The previous model and its selection are released.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Objects released with deleteLater() go away only when their deferred delete event is
        // delivered, and no event loop is running here. That is why those events are sent by hand
        // before the pointers are checked.
        QVERIFY(first_model.isNull());
        QVERIFY(first_selection.isNull());
    }

    void mark_selects_without_moving() {
        // Kept small on purpose: the tree has 36 rows (region, New Worker, "f" with 30
        // connections, then "deep", "er" and "last"), so "last" lies outside the viewport and any
        // scrolling towards it would show.
        ShownPane shown({240, 140});
        Exp2DefinedConnectionGroupConverter converter;
        QStringList keys;
        for (int i = 0; i < 30; ++i) keys << QStringLiteral("f/conn%1").arg(i);
        keys << "deep/er/last";
        auto list = by_keys(keys);
        shown.pane->bind_conn_tree(converter.create_element_list_from_group(Exp2DefinedConnectionGroup(list, aws)));
        QSignalSpy clicks(shown.pane->events.get(), &Exp2ConnTreeWidgetEvents::_on_conn_tree_item_clicked);
        QSignalSpy right_clicks(shown.pane->events.get(), &Exp2ConnTreeWidgetEvents::_on_conn_tree_item_right_clicked);

        // A real click sets a current row and a scroll position first, giving the mark something
        // it could wrongly disturb.
        QTest::mouseClick(shown.view()->viewport(), Qt::LeftButton, {}, shown.at("conn0"));
        QCOMPARE(clicks.count(), 1);
        const QModelIndex current = shown.view()->currentIndex();
        QCOMPARE(current.data().toString(), QStringLiteral("conn0"));
        const int scrolled = shown.view()->verticalScrollBar()->value();

        // by_keys() numbered this connection u31. Marking changes the selection alone: the current
        // index stays on "conn0", the scroll bar keeps its value, and neither signal is emitted,
        // so listeners cannot take a mark for a click.
        shown.pane->mark_as_selected(list.back()->uuid);  // the nested "last", far below the viewport
        QCOMPARE(selected_names(shown.view()), QStringList{"last"});
        QCOMPARE(shown.view()->currentIndex(), current);
        QCOMPARE(shown.view()->verticalScrollBar()->value(), scrolled);
        QCOMPARE(clicks.count(), 1);
        QCOMPARE(right_clicks.count(), 0);

        // An uuid that is not in the tree leaves the earlier mark standing instead of clearing it.
        shown.pane->mark_as_selected(QStringLiteral("no-such-uuid"));
        QCOMPARE(selected_names(shown.view()), QStringList{"last"});
    }

    void right_click_then_mark_leaves_only_the_mark() {
        ShownPane shown;
        Exp2DefinedConnectionGroupConverter converter;
        shown.pane->bind_conn_tree(converter.create_element_list_from_group(
            Exp2DefinedConnectionGroup({dc("u1", "one"), dc("u2", "two")}, aws)));
        QSignalSpy right_clicks(shown.pane->events.get(), &Exp2ConnTreeWidgetEvents::_on_conn_tree_item_right_clicked);
        shown.right_click(shown.at("one"));
        QCOMPARE(right_clicks.count(), 1);
        QCOMPARE(selected_names(shown.view()), QStringList{"one"});  // the press selected it
        // The mark replaces what the press selected and does not add to it, so a row that was
        // merely right-clicked does not stay highlighted beside the marked one.
        shown.pane->mark_as_selected(QStringLiteral("u2"));
        QCOMPARE(selected_names(shown.view()), QStringList{"two"});
    }

    void presses_on_rows_data() {
        QTest::addColumn<QString>("row");  // a row's name, or "" for below the last row
        QTest::addColumn<bool>("right");
        QTest::addColumn<QString>("reported");  // the element the pane reports, "" for nothing
        QTest::newRow("left on the region") << "US East" << false << "US East";
        QTest::newRow("left on New Worker") << "New Worker" << false << "New Worker";
        QTest::newRow("left on a folder") << "f" << false << "f";
        QTest::newRow("left on a connection") << "plain" << false << "plain";
        QTest::newRow("left on a ready worker") << "ready" << false << "ready";
        // A worker that is not ready ignores a left click but still reports a right click, as the
        // later case for the same row shows.
        QTest::newRow("left on a disabled worker") << "waiting" << false << "";
        QTest::newRow("right on the region") << "US East" << true << "US East";
        QTest::newRow("right on New Worker") << "New Worker" << true << "New Worker";
        QTest::newRow("right on a folder") << "f" << true << "f";
        QTest::newRow("right on a disabled worker") << "waiting" << true << "waiting";
        QTest::newRow("right below the last row") << "" << true << "";
        QTest::newRow("left below the last row") << "" << false << "";
    }
    void presses_on_rows() {
        QFETCH(QString, row);
        QFETCH(bool, right);
        QFETCH(QString, reported);
        ShownPane shown;
        Exp2DefinedConnectionGroupConverter converter;
        // Row names are unique because at() and find() take the first match. "waiting" comes last,
        // which the case for the space below the rows depends on.
        shown.pane->bind_conn_tree(converter.create_element_list_from_group(Exp2DefinedConnectionGroup(
            {dc("u1", "f/plain"), dc("u2", "ready", {.worker = true}), dc("u3", "waiting", {.worker = true, .ready = false})},
            aws)));
        std::vector<ExploreConnTreeElementPtr> clicked, right_clicked;
        shown.pane->events->on_conn_tree_item_clicked_connect(&shown.window, [&](ExploreConnTreeElementPtr e) {
            clicked.push_back(e);
        });
        shown.pane->events->on_conn_tree_item_right_clicked_connect(&shown.window, [&](ExploreConnTreeElementPtr e) {
            right_clicked.push_back(e);
        });
        QPoint pos;
        if (row.isEmpty()) {
            const QRect last = shown.view()->visualRect(find(shown.view()->model(), "waiting"));
            // 40 pixels under the bottom row, at its horizontal centre. The check that follows
            // makes sure the point is still inside the viewport, so the press really lands on
            // empty space in the tree.
            pos = QPoint(last.center().x(), last.bottom() + 40);
            QVERIFY(pos.y() < shown.view()->viewport()->height());
        } else {
            pos = shown.at(row);
        }
        if (right)
            shown.right_click(pos);
        else
            QTest::mouseClick(shown.view()->viewport(), Qt::LeftButton, {}, pos);

        const auto& got = right ? right_clicked : clicked;
        // The other button's handler must stay silent: a right click is never also reported as a
        // left click, nor the reverse.
        QCOMPARE(right ? clicked.size() : right_clicked.size(), std::size_t(0));
        if (reported.isEmpty()) {
            QCOMPARE(got.size(), std::size_t(0));
            return;
        }
        QCOMPARE(got.size(), std::size_t(1));
        QCOMPARE(got[0]->name.value_or(QString()), reported);
        // The very element behind the row, not a copy.
        QCOMPARE(got[0].get(), static_cast<TreeNode*>(find(shown.view()->model(), row).internalPointer())->ref.get());
    }
};

VNT_TEST_MAIN(TestExp2SourceTree)
#include "test_explorer_source_tree.moc"
