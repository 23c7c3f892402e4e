// The tree layer: elements and nodes, navigation, editing with its row announcements, lookup, content
// hashes, the view that drops presses on disabled rows, and the four families.
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "base/tree_store.h"
#include "base/tree_store_conn.h"
#include "base/tree_store_dir.h"
#include "base/tree_store_transfer.h"
#include "base/tree_store_worker.h"
#include "test_common.h"
#include "zone_scope.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/errors.h"

#include <QAbstractItemModelTester>
#include <QContextMenuEvent>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTreeView>
#include <ctime>

using namespace vantoracore;

namespace {

// A small family of our own for the layer itself: a name, children and, when given, a fixed content hash.
struct Item : TreeElement {
    // Passing std::nullopt as the uuid makes the base class generate one, so two items with the
    // same name are still different elements. The children are shared pointers: a test can keep
    // its own handle on an element after a model has taken it and change it from outside.
    explicit Item(QString n, std::vector<std::shared_ptr<Item>> subs = {}, bool disabled_ = false)
        : TreeElement(std::nullopt, disabled_), name(std::move(n)), sub_elements(std::move(subs)) {}
    QString name;
    std::vector<std::shared_ptr<Item>> sub_elements;
    // When set, this replaces the identity-based hash of the base class. model_hashes uses it to
    // give elements known values such as 12 and 3 and so compute the expected model hash by hand.
    std::optional<std::size_t> fixed_hash;
    std::size_t content_hash() const override { return fixed_hash ? *fixed_hash : TreeElement::content_hash(); }
};
using ItemPtr = std::shared_ptr<Item>;

// Lets a whole tree be written as one nested expression, as sample_roots does. A disabled item
// only carries the flag; the model turns it into item flags when a view asks.
ItemPtr item(const QString& name, std::vector<ItemPtr> subs = {}, bool disabled = false) {
    return std::make_shared<Item>(name, std::move(subs), disabled);
}

// The smallest concrete family model: it adds only the column count, the cell texts and an empty
// header. Everything the tests check about structure, flags, editing and hashes therefore comes
// from TreeFamilyModel and TreeModel.
class ItemModel : public TreeFamilyModel<Item> {
public:
    explicit ItemModel(std::vector<ItemPtr> roots) : TreeFamilyModel(std::move(roots)) {}
    // Three columns on each level, so the tests can ask for parents, children and flags through
    // cells other than column 0.
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 3; }
    // The display text joins name and column, so a1 in column 2 reads "a1/2"; uuid_of in
    // find_by_uuid searches for the "/0" form. The uuid is served under WhatsThisRole. With the
    // default NO_ROLE neither branch matches and the answer is an invalid QVariant.
    QVariant data(const QModelIndex& index, int role = NO_ROLE) const override {
        const TreeNode* node = get_node(index);
        if (!node) return {};
        // The unchecked downcast holds because the family model refuses elements of another type
        // with a CoreError; refresh_takes_elements_of_its_own_family_only checks that refusal.
        const auto* e = static_cast<const Item*>(node->ref.get());
        if (role == Qt::DisplayRole) return e->name + QLatin1Char('/') + QString::number(index.column());
        if (role == Qt::WhatsThisRole) return e->uuid;
        return {};
    }
    QVariant headerData(int, Qt::Orientation, int = NO_ROLE) const override { return {}; }
};

// Gives an empty string for an invalid index. The cast assumes that the node holds an Item, so
// pass only indexes that come from an ItemModel.
QString name_of(const QModelIndex& index) {
    const TreeNode* node = TreeModel::get_node(index);
    return node ? static_cast<const Item*>(node->ref.get())->name : QString();
}

// Roots A (a0, a1 (x, y), a2), B, C (disabled).
std::vector<ItemPtr> sample_roots() {
    // Each call builds new elements. Two calls give trees with equal names but different uuids and
    // different identity hashes, which model_hashes relies on.
    return {item("A", {item("a0"), item("a1", {item("x"), item("y")}), item("a2")}), item("B"),
            item("C", {}, true)};
}

// The index of a row reached by positions from the root, at column 0.
QModelIndex at(const QAbstractItemModel& m, const QList<int>& path, int column = 0) {
    // Steps through the path in column 0 and uses the requested column for the last step only: {0,
    // 1, 1} with column 2 goes A, a1, then y in column 2. An empty path gives an invalid index.
    // Keep positions in range: below the top level a row past the end answers the last child, so a
    // wrong path would not show up here.
    QModelIndex ix;
    for (int i = 0; i < path.size(); ++i) ix = m.index(path[i], i + 1 == path.size() ? column : 0, ix);
    return ix;
}

// Row announcements as text, in the order the model sends them.
struct Announcements {
    // The tests compare this list as a whole, so an extra, missing or reordered signal fails them,
    // not just a wrong row range.
    QStringList log;
    // The lambdas capture this and are connected without a context object, so they stay connected
    // for as long as the model lives. Do not copy or move the recorder, and do not let the model
    // send signals after it is gone; in the tests it is declared after the model and makes no
    // edits of its own.
    explicit Announcements(QAbstractItemModel& m) {
        // An invalid parent index stands for the top level and is logged as "root". Other parents
        // are logged by name, read while the signal is being delivered, so the text shows the row
        // the model named at that moment.
        auto name = [](const QModelIndex& p) { return p.isValid() ? name_of(p) : QStringLiteral("root"); };
        QObject::connect(&m, &QAbstractItemModel::rowsInserted, [this, name](const QModelIndex& p, int a, int b) {
            log << QStringLiteral("inserted %1 %2-%3").arg(name(p)).arg(a).arg(b);
        });
        QObject::connect(&m, &QAbstractItemModel::rowsRemoved, [this, name](const QModelIndex& p, int a, int b) {
            log << QStringLiteral("removed %1 %2-%3").arg(name(p)).arg(a).arg(b);
        });
        // No edit in editing_announcements expects this entry. Logging it makes a model reset in
        // place of precise row signals fail the comparison.
        QObject::connect(&m, &QAbstractItemModel::modelReset, [this] { log << QStringLiteral("reset"); });
        // Only the validity of the two corners is logged, as 1 or 0. reset_data sends two invalid
        // indexes, which reads "changed 0 0".
        QObject::connect(&m, &QAbstractItemModel::dataChanged,
                         [this](const QModelIndex& a, const QModelIndex& b) {
                             log << QStringLiteral("changed %1 %2").arg(a.isValid()).arg(b.isValid());
                         });
    }
};

// Reads names in row order through the public model interface, so it checks rowCount and index
// together. An invalid parent lists the roots.
QStringList child_names(const QAbstractItemModel& m, const QModelIndex& parent) {
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r) out << name_of(m.index(r, 0, parent));
    return out;
}

// Builds a connection with everything but the varying parts fixed. The configuration object
// decides which icon the row gets; by default it is a new NodeFileConnConf for each call.
DefinedConnection defined(bool is_worker_node, bool ready, const QString& instance_id, CloudRegionPtr region,
                          ConnConfPtr conf = std::make_shared<NodeFileConnConf>()) {
    DefinedConnection c;
    // The uuid is the same for each connection made here, and tree rows take it over. A test that
    // looks a row up by uuid has to overwrite it first, as conn_model_data_and_headers does with
    // "other-uuid".
    c.uuid = QStringLiteral("0b6f0c1e-1111-4a2b-9c3d-000000000001");
    c.name = QStringLiteral("sales/eu/db1");
    c.region = std::move(region);
    c.conn_conf = std::move(conf);
    c.is_worker_node = is_worker_node;
    c.ready = ready;
    c.node_instance_id = instance_id;
    return c;
}

// QIcon has no equality operator, so icons are compared by the pixels they render at 16 by 16.
// Where the very same icon is expected, the tests compare cacheKey() instead, which copies of an
// icon share.
QImage picture(const QVariant& v) { return v.value<QIcon>().pixmap(16, 16).toImage(); }


// Name and folder are cut from the key at its last slash: "/data/sub/x.csv" gives the name "x.csv"
// and the folder "/data/sub", while "/a.csv" gives an empty folder. The last argument says that
// children are not loaded, yet a file does not ask for loading, as dir_placeholder_and_loading
// checks.
VNTDirectoryTreeElementPtr file(const QString& key, std::optional<qint64> size = 100) {
    return std::make_shared<VNTDirectoryTreeElement>(key.section('/', -1), key, key.section('/', 0, -2), size, false,
                                                     std::nullopt, std::vector<VNTDirectoryTreeElementPtr>{}, false);
}
VNTDirectoryTreeElementPtr folder(const QString& key, std::vector<VNTDirectoryTreeElementPtr> children) {
    // The flag must be taken before the placeholder is added, because afterwards the list is no
    // longer empty. An empty argument thus means "not listed yet": the folder gets one dummy child
    // and counts as not loaded. With children given, it counts as loaded.
    const bool loaded = !children.empty();
    if (!loaded) children.push_back(VNTDirectoryTreeElement::dummy_element());
    return std::make_shared<VNTDirectoryTreeElement>(key.section('/', -1), key, key.section('/', 0, -2), 0, true,
                                                     std::nullopt, std::move(children), loaded);
}
// Neither the node nor the type is checked here, so the index must be valid and come from a
// VNTDirectoryTreeModel.
const VNTDirectoryTreeElement* dir_element(const QModelIndex& ix) {
    return static_cast<const VNTDirectoryTreeElement*>(TreeModel::get_node(ix)->ref.get());
}

// A worker row with every optional value given; the tests change one field at a time.
struct WorkerArgs {
    // A ready, running worker is the base case: it shows "Ready!" and a green row, so a test that
    // changes one field sees only the effect of that field.
    NodeState state = NodeState::RUNNING;
    bool ready = true;
    std::optional<QString> name = QStringLiteral("w1"), instance_id = QStringLiteral("i-1"),
                           instance_type = QStringLiteral("m5.large");
    int cpu = 2, gpu = 0;
    // The numbers agree with each other: 6 of 16 is 37.5 percent, and below 536870912 is half of
    // 1073741824, the 50 percent given. The texts and colours are made from the values given, so a
    // test may set a percentage that does not match the sizes.
    std::optional<double> total = 16.0, free = 6.0, free_pct = 37.5;
    std::optional<qint64> disk_total = 1073741824, disk_free = 536870912;
    std::optional<double> disk_free_pct = 50.0;
    std::optional<int> workers = 1, max_workers = 4;
    // Makes a new element with its own uuid at each call, which the hash tests need to show that
    // the uuid takes no part. The arguments go by position and neighbours share types (total, free
    // and free_pct are all optional doubles), so a swapped pair would still compile.
    VNTCloudNodeTreeElementPtr make() const {
        return std::make_shared<VNTCloudNodeTreeElement>(state, ready, name, instance_id, instance_type, cpu, gpu, total,
                                                         free, free_pct, disk_total, disk_free, disk_free_pct, workers,
                                                         max_workers);
    }
};

// Keeps an absent text apart from an empty one: ready_text may be "", while the memory and disk
// texts may be absent.
QString opt_text(const std::optional<QString>& t) { return t ? *t : QStringLiteral("<none>"); }
// Gives the colour as "#rrggbb". If the variant holds no brush, a default brush is used and the
// result is "#000000", which differs from the row colours expected below, so an absent colour does
// not pass unnoticed.
QString colour_of(const QVariant& v) { return v.value<QBrush>().color().name(); }

}  // namespace

// Qt Test runs each private slot as a test; a slot whose name ends in _data fills the table from
// which the slot of the same name is run once per row. The class has no members: models and
// elements are local to a slot, and what the tests share is the global icon store.
class TestTreeStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls this once before the first test. The resources are registered before the icon
    // store is reset, and the icon comparisons further down read that same global store.
    void initTestCase() {
        qInitResources();
        icons_glbl().reset_icons();
    }

    // ---- elements and nodes ----

    void element_uuid() {
        const TreeElement a, b;
        // The pattern is a version 4 uuid in lower case without braces: the third group starts
        // with 4 and the fourth with 8, 9, a or b.
        static const QRegularExpression v4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        QVERIFY2(v4.match(a.uuid).hasMatch(), qPrintable(a.uuid));
        QVERIFY(a.uuid != b.uuid);
        // A uuid that is given is kept exactly, even when empty or in mixed case; only
        // std::nullopt asks for a generated one. A defined connection behaves differently:
        // conn_row_without_uuid_or_name shows an empty uuid being replaced there.
        QCOMPARE(TreeElement(QString()).uuid, QString());
        QCOMPARE(TreeElement(QStringLiteral("Mixed-Case id")).uuid, QStringLiteral("Mixed-Case id"));
        QVERIFY(!a.disabled);
        QVERIFY(TreeElement(std::nullopt, true).disabled);
    }

    void node_builds_its_subtree() {
        const ItemPtr root = sample_roots().front();
        // Constructing the node builds the nodes for the whole subtree from the element's
        // sub_elements. Changes to that list afterwards are not followed, so children have to be
        // in place before a model is made or be added through the node or the model.
        TreeFamilyNode<Item> node(root, nullptr, 0);
        QCOMPARE(node.sub_nodes.size(), size_t(3));
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(node.sub_nodes[size_t(i)]->row, i);
            QCOMPARE(node.sub_nodes[size_t(i)]->parent, &node);
            // The node refers to the same element object, not to a copy, so a change to the
            // element is visible through the node.
            QCOMPARE(node.sub_nodes[size_t(i)]->ref, root->sub_elements[size_t(i)]);
        }
        TreeNode* second = node.sub_nodes[1].get();
        QCOMPARE(second->sub_nodes.size(), size_t(2));
        QCOMPARE(second->sub_nodes[1]->row, 1);
        QCOMPARE(second->sub_nodes[1]->parent, second);
        QVERIFY(node.sub_nodes[0]->sub_nodes.empty());

        // The new node gets the old child count as its row, here 3, and the node as its parent.
        // The element's own list is left alone: it still has three entries, so after an edit the
        // nodes and the elements may differ.
        node.add_child(item("a3"));
        QCOMPARE(node.sub_nodes.size(), size_t(4));
        QCOMPARE(node.sub_nodes[3]->row, 3);
        QCOMPARE(node.sub_nodes[3]->parent, &node);
        QCOMPARE(root->sub_elements.size(), size_t(3));

        // An element of another family is refused.
        QVERIFY_THROWS_EXCEPTION(CoreError, node.add_child(std::make_shared<TreeElement>()));
        // The refusal comes before anything is appended, so the node is unchanged after the
        // exception.
        QCOMPARE(node.sub_nodes.size(), size_t(4));
    }

    void node_hashes() {
        const ItemPtr e = item("e");
        // The two nodes share an element but sit at rows 0 and 5. Equal hashes show that the
        // position takes no part and that the node passes on the element's own hash.
        const TreeFamilyNode<Item> n1(e, nullptr, 0), n2(e, nullptr, 5);
        QCOMPARE(n1.content_hash(), n2.content_hash());
        QCOMPARE(n1.content_hash(), e->content_hash());
        // Same name, other object: the default hash follows the identity of the element, not its
        // content.
        const TreeFamilyNode<Item> n3(item("e"), nullptr, 0);
        QVERIFY(n3.content_hash() != n1.content_hash());
        // A node may have no element. Its hash then differs from that of another such node but
        // stays the same between calls, so two empty nodes do not count as equal content.
        const TreeFamilyNode<Item> none1(nullptr, nullptr, 0), none2(nullptr, nullptr, 0);
        QVERIFY(none1.content_hash() != none2.content_hash());
        QCOMPARE(none1.content_hash(), none1.content_hash());
    }

    // ---- navigation ----

    void navigation_data() {
        QTest::addColumn<QList<int>>("parent_path");  // empty: the root level
        QTest::addColumn<int>("parent_column");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("node");  // empty: an invalid index
        QTest::addColumn<int>("index_row");

        QTest::newRow("first root") << QList<int>{} << 0 << 0 << 0 << "A" << 0;
        // index() does not check the column against columnCount(): column 7 of a three-column
        // model gives a valid index. data() therefore has to cope with columns past the end, which
        // the family tests check by asking for one.
        QTest::newRow("root, column past the count") << QList<int>{} << 0 << 2 << 7 << "C" << 2;
        // At the top level a row past the end gives an invalid index. Below a parent it is
        // answered with the last child instead: row 5 under A gives a2 at row 2. Negative rows and
        // columns are refused on both levels.
        QTest::newRow("root past the end") << QList<int>{} << 0 << 3 << 0 << "" << -1;
        QTest::newRow("root -1") << QList<int>{} << 0 << -1 << 0 << "" << -1;
        QTest::newRow("root column -1") << QList<int>{} << 0 << 0 << -1 << "" << -1;
        QTest::newRow("child") << QList<int>{0} << 0 << 1 << 0 << "a1" << 1;
        QTest::newRow("child past the end answers the last") << QList<int>{0} << 0 << 5 << 0 << "a2" << 2;
        QTest::newRow("child -1") << QList<int>{0} << 0 << -1 << 0 << "" << -1;
        QTest::newRow("child column -1") << QList<int>{0} << 0 << 0 << -1 << "" << -1;
        QTest::newRow("under a row without children") << QList<int>{1} << 0 << 0 << 0 << "" << -1;
        // Children are found from the row whichever of its cells is the parent index, so a view
        // may pass a parent from column 2.
        QTest::newRow("parent at another column") << QList<int>{0} << 2 << 2 << 0 << "a2" << 2;
        QTest::newRow("grandchild") << QList<int>{0, 1} << 0 << 1 << 1 << "y" << 1;
    }
    void navigation() {
        QFETCH(QList<int>, parent_path);
        QFETCH(int, parent_column);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(QString, node);
        QFETCH(int, index_row);
        ItemModel m(sample_roots());
        const QModelIndex parent = parent_path.isEmpty() ? QModelIndex() : at(m, parent_path, parent_column);
        const QModelIndex ix = m.index(row, column, parent);
        QCOMPARE(ix.isValid(), !node.isEmpty());
        // The remaining checks read the node behind the index, and an invalid index has none.
        if (node.isEmpty()) return;
        QCOMPARE(name_of(ix), node);
        // The row in the index is the node's real row, not the one asked for. With row 5 under A,
        // both the index and the node must say 2.
        QCOMPARE(ix.row(), index_row);
        QCOMPARE(ix.column(), column);
        QCOMPARE(TreeModel::get_node(ix)->row, index_row);
    }

    void parents_and_row_counts() {
        ItemModel m(sample_roots());
        QVERIFY(!m.parent(QModelIndex()).isValid());
        QVERIFY(!m.parent(at(m, {1})).isValid());
        QVERIFY(TreeModel::get_node(QModelIndex()) == nullptr);
        // The parent index is in column 0 whichever column of the child is asked, and rowCount()
        // ignores the column of the parent too. Views compare indexes by row, column and pointer,
        // so a parent in a varying column would look like a different item.
        for (int c = 0; c < 3; ++c) {
            const QModelIndex y = at(m, {0, 1, 1}, c);
            const QModelIndex p = m.parent(y);
            QCOMPARE(name_of(p), QStringLiteral("a1"));
            QCOMPARE(p.row(), 1);
            QCOMPARE(p.column(), 0);
            QCOMPARE(m.parent(p), at(m, {0}));
            QCOMPARE(m.rowCount(at(m, {0}, c)), 3);
        }
        QCOMPARE(m.rowCount(), 3);
        QCOMPARE(m.rowCount(at(m, {0, 1})), 2);
        QCOMPARE(m.rowCount(at(m, {1})), 0);
        // get_node() hands out the node held in the model's own tree, so pointers can be compared
        // directly. It gives nullptr for an invalid index.
        QCOMPARE(TreeModel::get_node(at(m, {0, 2})), m.rootNodes[0]->sub_nodes[2].get());

        ItemModel empty({});
        QCOMPARE(empty.rowCount(), 0);
        QVERIFY(!empty.index(0, 0).isValid());
    }

    void rows_after_deletions() {
        ItemModel m(sample_roots());
        m.delete_node(at(m, {0, 0}));  // a0: a1 and a2 move up
        QCOMPARE(child_names(m, at(m, {0})), (QStringList{"a1", "a2"}));
        // After a0 is gone, a1 is at row 0, so the path to y is {0, 0, 1}; the row of y inside a1
        // has not changed.
        const QModelIndex y = at(m, {0, 0, 1});
        QCOMPARE(name_of(y), QStringLiteral("y"));
        // The parent's row has to be 0 now. It would still be 1 if the siblings after a removed
        // row were not renumbered.
        QCOMPARE(m.parent(y).row(), 0);
        QCOMPARE(name_of(m.parent(y)), QStringLiteral("a1"));
        m.add_child(at(m, {0}), item("a3"));
        QCOMPARE(child_names(m, at(m, {0})), (QStringList{"a1", "a2", "a3"}));
        // The stored rows must run 0, 1, 2 without a gap: the added child takes its row from the
        // count after the deletion, 2, and not from the three children there were before.
        for (int r = 0; r < 3; ++r) QCOMPARE(m.rootNodes[0]->sub_nodes[size_t(r)]->row, r);

        m.delete_node(at(m, {0}));  // a root: B and C move up
        QCOMPARE(child_names(m, QModelIndex()), (QStringList{"B", "C"}));
        QCOMPARE(m.rootNodes[1]->row, 1);
        // C has no children, so index() already gives an invalid index here, and the parent of an
        // invalid index is invalid as well.
        QCOMPARE(m.parent(m.index(0, 0, at(m, {1}))), QModelIndex());
    }

    void disabled_flags() {
        ItemModel m(sample_roots());
        const Qt::ItemFlags enabled = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        for (int c = 0; c < 3; ++c) {
            QCOMPARE(m.flags(at(m, {0}, c)), enabled);
            // A disabled row has no flags in any of its three columns, so it is neither selectable
            // nor enabled there.
            QCOMPARE(m.flags(at(m, {2}, c)), Qt::ItemFlags());
        }
        QCOMPARE(m.flags(QModelIndex()), Qt::ItemFlags());
        // The flag is changed on the element, without telling the model. flags() reads it at each
        // call, so the next call has the new answer; a view showing the row learns of it only when
        // it asks again.
        static_cast<Item*>(m.rootNodes[2]->ref.get())->disabled = false;
        QCOMPARE(m.flags(at(m, {2}, 1)), enabled);
        static_cast<Item*>(m.rootNodes[0]->ref.get())->disabled = true;
        QCOMPARE(m.flags(at(m, {0})), Qt::ItemFlags());
    }

    // ---- editing, lookup, hashes ----

    void editing_announcements_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<int>("count");  // elements given to add/refresh
        QTest::addColumn<QStringList>("announced");
        QTest::addColumn<QStringList>("children_after");  // of the edited row's parent level or the row

        // A has rows 0 to 2, so the new child is announced at 3-3. Adding appends; it does not
        // sort the child in.
        QTest::newRow("add under three children") << "add" << QList<int>{0} << 1
                                                  << QStringList{"inserted A 3-3"}
                                                  << QStringList{"a0", "a1", "a2", "n0"};
        QTest::newRow("add under a leaf") << "add" << QList<int>{1} << 1 << QStringList{"inserted B 0-0"}
                                          << QStringList{"n0"};
        // A refresh is announced in two steps, first the removal of the old rows as one range and
        // then the insertion of the new ones as one range. Between the two, listeners see the row
        // without children.
        QTest::newRow("refresh with new children")
            << "refresh" << QList<int>{0} << 2 << QStringList{"removed A 0-2", "inserted A 0-1"}
            << QStringList{"n0", "n1"};
        // Nothing is inserted, so nothing is announced as inserted: Qt has no empty row range, and
        // 0 to -1 would not be a valid one. The same holds for the removal when a leaf is
        // refreshed, and a leaf refreshed to nothing sends no signal at all.
        QTest::newRow("refresh to nothing") << "refresh" << QList<int>{0} << 0 << QStringList{"removed A 0-2"}
                                            << QStringList{};
        QTest::newRow("refresh a leaf") << "refresh" << QList<int>{1} << 3 << QStringList{"inserted B 0-2"}
                                        << QStringList{"n0", "n1", "n2"};
        QTest::newRow("refresh a leaf to nothing") << "refresh" << QList<int>{1} << 0 << QStringList{}
                                                   << QStringList{};
        QTest::newRow("delete the middle child") << "delete" << QList<int>{0, 1} << 0
                                                 << QStringList{"removed A 1-1"} << QStringList{"a0", "a2"};
        QTest::newRow("delete a root") << "delete" << QList<int>{1} << 0 << QStringList{"removed root 1-1"}
                                       << QStringList{"A", "C"};
        // Deleting a row with descendants is announced once, for the row itself; its children get
        // no signals of their own.
        QTest::newRow("delete a loaded folder whole") << "delete" << QList<int>{0} << 0
                                                      << QStringList{"removed root 0-0"}
                                                      << QStringList{"B", "C"};
        // Despite its name, the call sends dataChanged and no modelReset. The structure stays, and
        // views only read the cells again.
        QTest::newRow("reset data") << "reset" << QList<int>{0} << 0 << QStringList{"changed 0 0"}
                                    << QStringList{"a0", "a1", "a2"};
        // An invalid index does not mean the top level here: add, refresh and delete ignore it,
        // send nothing and leave the roots as they are.
        QTest::newRow("add, invalid index") << "add" << QList<int>{} << 1 << QStringList{}
                                            << QStringList{"A", "B", "C"};
        QTest::newRow("refresh, invalid index") << "refresh" << QList<int>{} << 2 << QStringList{}
                                                << QStringList{"A", "B", "C"};
        QTest::newRow("delete, invalid index") << "delete" << QList<int>{} << 0 << QStringList{}
                                               << QStringList{"A", "B", "C"};
    }
    void editing_announcements() {
        QFETCH(QString, op);
        QFETCH(QList<int>, path);
        QFETCH(int, count);
        QFETCH(QStringList, announced);
        QFETCH(QStringList, children_after);
        ItemModel m(sample_roots());
        // Connected before the edit, so the log holds what the edit itself sends.
        Announcements a(m);
        const QModelIndex target = path.isEmpty() ? QModelIndex() : at(m, path);
        std::vector<ItemPtr> fresh;
        for (int i = 0; i < count; ++i) fresh.push_back(item(QStringLiteral("n%1").arg(i)));
        QModelIndex shown = target;  // whose children the row checks
        if (op == "add") m.add_child(target, fresh.front());
        if (op == "refresh") m.refresh_children(target, fresh);
        if (op == "delete") {
            // The parent has to be taken before the deletion, because afterwards the target index
            // leads to a row that no longer exists. For a root the parent is invalid, and
            // child_names then lists the top level.
            shown = m.parent(target);
            m.delete_node(target);
        }
        if (op == "reset") m.reset_data();
        QCOMPARE(a.log, announced);
        QCOMPARE(child_names(m, shown), children_after);
        // The nested rows must survive too: a1 keeps x and y, so the call did not rebuild the
        // tree.
        if (op == "reset") QCOMPARE(m.rowCount(at(m, {0, 1})), 2);
    }

    // An index kept from before a sibling's removal still edits its own row, announced at the row's place now.
    void edits_through_an_index_older_than_a_removal() {
        ItemModel m(sample_roots());
        // The index says row 2, but a2 moves to row 1 when a0 is removed. A plain QModelIndex is
        // not updated by Qt as a persistent one would be; it still leads to the right node because
        // that node lives on.
        const QModelIndex a2 = at(m, {0, 2});
        m.delete_node(at(m, {0, 0}));
        QSignalSpy inserted(&m, &QAbstractItemModel::rowsInserted);
        m.add_child(a2, item("late"));
        QCOMPARE(inserted.count(), 1);
        // Comparing indexes compares rows too, so the announcement must name a2 at row 1. An index
        // built from the old row 2 would tell views to insert under the wrong place.
        QCOMPARE(inserted.first().at(0).value<QModelIndex>(), at(m, {0, 1}));
        // This refresh first removes "late" and then inserts n0, so the last insertion is the one
        // to look at. The old index is used for it a second time.
        m.refresh_children(a2, std::vector<ItemPtr>{item("n0")});
        QCOMPARE(inserted.last().at(0).value<QModelIndex>(), at(m, {0, 1}));
        QCOMPARE(child_names(m, at(m, {0, 1})), QStringList{"n0"});
    }

    void refresh_takes_elements_of_its_own_family_only() {
        ItemModel m(sample_roots());
        Announcements a(m);
        // The list begins with an acceptable element and ends with a foreign one, so the types
        // have to be checked for the whole list before the first row is touched.
        QVERIFY_THROWS_EXCEPTION(CoreError, m.refresh_children(at(m, {0}), std::vector<TreeElementPtr>{
                                                                               item("n"), std::make_shared<TreeElement>()}));
        QVERIFY_THROWS_EXCEPTION(CoreError, m.add_child(at(m, {0}), std::make_shared<TreeElement>()));
        // No signal was sent and the old children are still there, so a refused edit leaves the
        // model and its views in step.
        QVERIFY(a.log.isEmpty());
        QCOMPARE(child_names(m, at(m, {0})), (QStringList{"a0", "a1", "a2"}));
    }

    void find_by_uuid_data() {
        // Two more markers are used: "~name" stands for the first 13 characters of that row's
        // uuid, and "^name" for the uuid in upper case. Other texts are searched as they stand.
        QTest::addColumn<QString>("search");  // "<none>": an absent uuid; "=name": that row's uuid
        QTest::addColumn<QString>("found");   // empty: none
        QTest::newRow("a root") << "=B" << "B";
        QTest::newRow("a grandchild") << "=y" << "y";
        // The search takes a beginning of the uuid and ignores case. Thirteen characters are the
        // first two groups with their hyphen, 8 + 1 + 4, enough to tell the random uuids of this
        // small tree apart.
        QTest::newRow("a prefix of a uuid") << "~x" << "x";
        QTest::newRow("upper case") << "^a2" << "a2";
        QTest::newRow("unknown") << "no-such-uuid" << "";
        // An empty text begins any uuid, so the first row, A, is found. A caller that may hold an
        // empty or absent uuid has to check for it before, or it gets the first row and not
        // "nothing found".
        QTest::newRow("empty text: the first row") << "" << "A";
        QTest::newRow("absent: the first row") << "<none>" << "A";
    }
    void find_by_uuid() {
        QFETCH(QString, search);
        QFETCH(QString, found);
        ItemModel m(sample_roots());
        // Finds a row by its exact column 0 text, such as "y/0", at any depth, and returns the
        // uuid generated for it. The name must be one of the sample rows, because the node is used
        // without a check.
        auto uuid_of = [&](const QString& name) {
            const QModelIndexList hits = m.match(m.index(0, 0), Qt::DisplayRole, name + "/0", 1,
                                                 Qt::MatchExactly | Qt::MatchRecursive);
            return static_cast<const Item*>(TreeModel::get_node(hits.value(0))->ref.get())->uuid;
        };
        std::optional<QString> uuid;
        if (search.startsWith('=')) uuid = uuid_of(search.mid(1));
        else if (search.startsWith('~')) uuid = uuid_of(search.mid(1)).left(13);
        else if (search.startsWith('^')) uuid = uuid_of(search.mid(1)).toUpper();
        else if (search != "<none>") uuid = search;
        const std::optional<QModelIndex> ix = m.find_by_uuid(uuid);
        QCOMPARE(ix.has_value(), !found.isEmpty());
        if (ix) QCOMPARE(name_of(*ix), found);
    }

    void find_by_uuid_on_an_empty_model() {
        ItemModel m({});
        // With no first row to fall back on, an empty or absent uuid finds nothing.
        QVERIFY(!m.find_by_uuid(QString()).has_value());
        QVERIFY(!m.find_by_uuid(std::nullopt).has_value());
    }

    void model_hashes() {
        auto fixed = [](std::size_t h) {
            ItemPtr e = item("h");
            e->fixed_hash = h;
            return e;
        };
        // The model hash is made from the root hashes written one after the other without a
        // separator: 12 and 3 give "123", and so do 1 and 23. Equal hashes therefore do not prove
        // equal rows, while 12 and 4 give "124" and another hash.
        ItemModel m12_3({fixed(12), fixed(3)}), m1_23({fixed(1), fixed(23)}), m12_4({fixed(12), fixed(4)});
        QCOMPARE(m12_3.content_hash(), qHash(QStringLiteral("123")));
        QCOMPARE(m12_3.content_hash(), m1_23.content_hash());
        QVERIFY(m12_3.content_hash() != m12_4.content_hash());

        // Identity-hashed elements: the same objects hash alike, equal values in new objects do not.
        const std::vector<ItemPtr> roots = sample_roots();
        // The first two models share their root elements, the third has new ones with the same
        // names. The elements hash by identity, so only the first two agree.
        ItemModel same1(roots), same2(roots), other(sample_roots());
        QCOMPARE(same1.content_hash(), same2.content_hash());
        QVERIFY(same1.content_hash() != other.content_hash());
        // Only the roots take part.
        same1.delete_node(at(same1, {0, 0}));
        // A child was deleted from one of the two models, and the hashes are still equal. A change
        // below the top level cannot be noticed by comparing model hashes.
        QCOMPARE(same1.content_hash(), same2.content_hash());

        // An empty model does not take the hash of an empty text: two of them differ, though each
        // repeats its own value. Comparing hashes thus never reports these two as the same
        // content.
        ItemModel e1({}), e2({});
        QVERIFY(e1.content_hash() != e2.content_hash());
        QCOMPARE(e1.content_hash(), e1.content_hash());
    }

    // ---- a real view ----

    void live_view_expands_refreshes_and_deletes() {
        ItemModel m(sample_roots());
        VNTTreeView view(nullptr);
        view.setModel(&m);
        view.resize(400, 400);
        view.show();
        // Positions such as visualRect() depend on the view being laid out at its real size, so
        // the test waits until the window is on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.expandAll();
        // A persistent index follows its row through changes and becomes invalid when the row is
        // removed. That is how the test later sees that the old a1 was really announced as
        // removed.
        const QPersistentModelIndex a1 = at(m, {0, 1});
        QVERIFY(view.isExpanded(a1));

        // Replace the children of the expanded A: the new ones show, B's expansion is untouched.
        m.add_child(at(m, {1}), item("b0"));
        // B had no children when expandAll() ran, so it is expanded here, once b0 exists. It
        // serves as the row whose state the refresh of A must leave alone.
        view.expand(at(m, {1}));
        m.refresh_children(at(m, {0}), std::vector<ItemPtr>{item("n0", {item("deep")}), item("n1")});
        QVERIFY(!a1.isValid());
        // A stays expanded although its children were all replaced, because the model announced
        // rows and not a reset. A reset would make the view forget what was expanded.
        QVERIFY(view.isExpanded(at(m, {0})));
        QVERIFY(view.isExpanded(at(m, {1})));
        view.expand(at(m, {0, 0}));
        view.viewport()->repaint();
        // Going from an index to its rectangle and back through the centre must reach the same
        // row. This fails when the view's layout and the model disagree about where rows are, for
        // example after a wrongly announced range.
        QCOMPARE(name_of(view.indexAt(view.visualRect(at(m, {0, 1})).center())), QStringLiteral("n1"));
        QCOMPARE(name_of(view.indexAt(view.visualRect(at(m, {0, 0, 0})).center())), QStringLiteral("deep"));

        // Delete the first new child, then a root; what is left paints where it is.
        view.setCurrentIndex(at(m, {0, 1}));
        m.delete_node(at(m, {0, 0}));
        QCOMPARE(name_of(view.currentIndex()), QStringLiteral("n1"));
        QCOMPARE(view.currentIndex().row(), 0);
        m.delete_node(at(m, {0}));
        view.viewport()->repaint();
        // With A gone, B is the first root and still expanded, so b0 is visible below it and C
        // comes after that.
        QCOMPARE(name_of(view.indexAt(view.visualRect(at(m, {0})).center())), QStringLiteral("B"));
        QCOMPARE(name_of(view.indexAt(view.visualRect(at(m, {0, 0})).center())), QStringLiteral("b0"));
        QCOMPARE(name_of(view.indexAt(view.visualRect(at(m, {1})).center())), QStringLiteral("C"));
        QVERIFY(!view.grab().isNull());
    }

    // Presses on the disabled row C (row 2), on its enabled neighbour B and below the last row.
    void view_presses_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("target");  // "disabled", "enabled", "below"
        // Three buttons on three places give nine runs, named for example "right on below".
        for (const auto& [bname, b] : {std::pair{"left", Qt::LeftButton}, std::pair{"right", Qt::RightButton},
                                       std::pair{"middle", Qt::MiddleButton}})
            for (const char* t : {"disabled", "enabled", "below"})
                QTest::newRow(qPrintable(QStringLiteral("%1 on %2").arg(bname, t))) << int(b) << QString(t);
    }
    void view_presses() {
        QFETCH(int, button);
        QFETCH(QString, target);
        // The same presses on a plain QTreeView tell what the standard handling does.
        ItemModel m(sample_roots());
        VNTTreeView view(nullptr);
        QTreeView plain;
        // Both views show the same model at the same size, so one position hits the same row in
        // both. A is made current in both first, so a press that does nothing can be told from one
        // that selects.
        for (QTreeView* v : {static_cast<QTreeView*>(&view), &plain}) {
            v->setModel(&m);
            v->resize(300, 300);
            v->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
            v->setCurrentIndex(at(m, {0}));
        }
        // The spies are made after the views are set up, so they count only what the test click
        // causes.
        QSignalSpy clicked(&view, &QAbstractItemView::clicked), pressed(&view, &QAbstractItemView::pressed);
        QSignalSpy plain_clicked(&plain, &QAbstractItemView::clicked);
        // Five pixels above the bottom edge is empty space: the three collapsed rows do not fill a
        // view 300 pixels high.
        const QPoint pos = target == "disabled"  ? view.visualRect(at(m, {2})).center()
                           : target == "enabled" ? view.visualRect(at(m, {1})).center()
                                                 : QPoint(20, view.viewport()->height() - 5);
        for (QTreeView* v : {static_cast<QTreeView*>(&view), &plain})
            QTest::mouseClick(v->viewport(), Qt::MouseButton(button), {}, pos);
        if (target == "disabled") {
            // The press on the disabled row must leave no trace: A is still current and selected,
            // and neither pressed nor clicked is sent.
            QCOMPARE(name_of(view.currentIndex()), QStringLiteral("A"));
            QCOMPARE(view.selectionModel()->selectedRows(), (QModelIndexList{at(m, {0})}));
            QCOMPARE(clicked.count(), 0);
            QCOMPARE(pressed.count(), 0);
        } else {
            // Elsewhere the view must do what a plain QTreeView does, whatever that is for the
            // button and platform, so the two are compared and no fixed result is written down.
            QCOMPARE(view.currentIndex(), plain.currentIndex());
            QCOMPARE(view.selectionModel()->selectedIndexes(), plain.selectionModel()->selectedIndexes());
            QCOMPARE(clicked.count(), plain_clicked.count());
        }
        // Without a fixed expectation for one case, the comparison above would also pass if both
        // views ignored the click.
        if (target == "enabled" && button == Qt::LeftButton) {
            QCOMPARE(name_of(view.currentIndex()), QStringLiteral("B"));
            QCOMPARE(clicked.count(), 1);
        }
    }

    void view_follows_the_flag_at_each_press_and_leaves_context_menus() {
        ItemModel m(sample_roots());
        VNTTreeView view(nullptr);
        view.setModel(&m);
        // With this policy Qt turns a context menu event into the signal the test counts.
        view.setContextMenuPolicy(Qt::CustomContextMenu);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QPoint pos = view.visualRect(at(m, {2})).center();
        QSignalSpy menu(&view, &QWidget::customContextMenuRequested);
        // The event is sent on its own, without a mouse press. It must get through on the disabled
        // row as well, since only presses are dropped there, and the position must arrive
        // unchanged.
        QContextMenuEvent ev(QContextMenuEvent::Mouse, pos, view.viewport()->mapToGlobal(pos));
        QApplication::sendEvent(view.viewport(), &ev);
        QCOMPARE(menu.count(), 1);
        QCOMPARE(menu.first().first().toPoint(), pos);

        view.setCurrentIndex(at(m, {0}));
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pos);
        QCOMPARE(name_of(view.currentIndex()), QStringLiteral("A"));
        // Only the element's flag changes; the view is not told. The same click on the same spot
        // now selects C, so the view looks the flag up at each press and keeps no copy of it.
        static_cast<Item*>(m.rootNodes[2]->ref.get())->disabled = false;
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pos);
        QCOMPARE(name_of(view.currentIndex()), QStringLiteral("C"));
    }

    void delegate_editor_events() {
        ItemModel m(sample_roots());
        VNTTreeView view(nullptr);
        view.setModel(&m);
        auto* delegate = qobject_cast<DisabledElementsAreNotClickableDelegate*>(view.itemDelegate());
        QVERIFY(delegate);
        // The delegate has no parent object, so its lifetime is not tied to a parent. A view does
        // not take ownership of its delegate either.
        QVERIFY(delegate->parent() == nullptr);
        // A nested row gets the same delegate, so the rule holds below the top level too.
        QCOMPARE(view.itemDelegateForIndex(at(m, {0, 1})), delegate);
        // Beyond its delegate the view keeps a plain tree view's settings: rows take their own heights.
        const QTreeView plain;
        QCOMPARE(view.uniformRowHeights(), plain.uniformRowHeights());
        QVERIFY(!view.uniformRowHeights());

        // A checkable row: the standard handling toggles it on Space, the delegate reports "not handled"
        // without running it, since the row has a flag besides Qt::ItemIsEnabled.
        QStandardItemModel sm;
        auto* box = new QStandardItem(QStringLiteral("box"));
        box->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        box->setCheckState(Qt::Unchecked);
        sm.appendRow(box);
        QStyleOptionViewItem opt;
        // The standard delegate toggles a check box only when the style option says that the item
        // is enabled. Without this bit the comparison further down would fail for the wrong
        // reason.
        opt.state |= QStyle::State_Enabled;
        QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QVERIFY(!delegate->editorEvent(&space, &sm, opt, box->index()));
        // The answer "not handled" alone would not be enough: the box must also be unchanged,
        // which shows that the standard handling did not run.
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QStyledItemDelegate styled;
        QAbstractItemDelegate& standard = styled;  // editorEvent is public on the base
        // The same event on the same row does toggle the box here, so the result above comes from
        // the delegate and not from an unsuitable event.
        QVERIFY(standard.editorEvent(&space, &sm, opt, box->index()));
        QCOMPARE(box->checkState(), Qt::Checked);

        // Tree rows: enabled ones have Selectable too (not handled); disabled ones have no flags and get the
        // standard answer.
        QVERIFY(!delegate->editorEvent(&space, &m, opt, at(m, {0})));
        // The expected value is taken from the standard delegate and not written down, because for
        // a row without flags the answer is whatever Qt gives.
        QCOMPARE(delegate->editorEvent(&space, &m, opt, at(m, {2})), standard.editorEvent(&space, &m, opt, at(m, {2})));
    }

    // ---- explorer connection tree ----

    void conn_rows_from_defined_connections_data() {
        QTest::addColumn<bool>("is_worker_node");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("instance_id");
        QTest::addColumn<QString>("type");  // empty: refused
        QTest::addColumn<bool>("disabled");
        // Readiness matters only to worker connections: a worker that is not ready is disabled,
        // while a connection that is not a worker stays enabled in both cases.
        QTest::newRow("ready worker") << true << true << "i-1" << "WORKER_CONNECTION" << false;
        QTest::newRow("worker not ready") << true << false << "i-1" << "WORKER_CONNECTION" << true;
        QTest::newRow("not a worker, ready") << false << true << "" << "NON_WORKER_CONNECTION" << false;
        QTest::newRow("not a worker, not ready") << false << false << "" << "NON_WORKER_CONNECTION" << false;
        // A worker connection needs the id of its instance. An empty text counts as no id and is
        // refused with a ValueError.
        QTest::newRow("worker without instance id") << true << true << "" << "" << false;
    }
    void conn_rows_from_defined_connections() {
        QFETCH(bool, is_worker_node);
        QFETCH(bool, ready);
        QFETCH(QString, instance_id);
        QFETCH(QString, type);
        QFETCH(bool, disabled);
        const CloudRegionPtr region = std::make_shared<LocalRegion>("local", "This computer");
        const DefinedConnection conn = defined(is_worker_node, ready, instance_id, region);
        if (type.isEmpty()) {
            // The kind and the message are both checked, which the exception macro cannot do;
            // hence the written-out try block. If nothing is thrown, QFAIL records the failure and
            // leaves the test.
            try {
                ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("db1"), conn);
                QFAIL("a worker connection without instance id was accepted");
            } catch (const CoreError& e) {
                QCOMPARE(e.kind(), ErrorKind::ValueError);
                QCOMPARE(e.message(), QStringLiteral("node_instance_id must be provided for worker connection"));
            }
            return;
        }
        const auto e = ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("db1"), conn);
        QCOMPARE(explore_conn_tree_element_type_name(e->element_type), type);
        QCOMPARE(e->disabled, disabled);
        QCOMPARE(e->name, std::optional<QString>(QStringLiteral("db1")));
        // The row takes over the uuid of the connection, so find_by_uuid can lead from a
        // connection to its row.
        QCOMPARE(e->uuid, conn.uuid);
        QCOMPARE(e->region, region);
        // An empty instance id in the connection becomes an absent one in the row, not an empty
        // text.
        QCOMPARE(e->node_instance_id.has_value(), !instance_id.isEmpty());
        QVERIFY(e->sub_elements.empty());
        QVERIFY(e->icon.has_value());
        // The icon follows the kind of configuration: defined() uses a NodeFileConnConf by
        // default, so the NODE_FILE icon is expected.
        QCOMPARE(e->icon->pixmap(16, 16).toImage(),
                 icons_glbl().get_icon_by_conn_type(VNTConn::NODE_FILE).pixmap(16, 16).toImage());

        ExploreConnTreeModel m({e});
        // The element's disabled flag has to reach the view as missing item flags, so the same
        // case is checked once more through a model.
        const Qt::ItemFlags expected = disabled ? Qt::ItemFlags() : Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        QCOMPARE(m.flags(m.index(0, 0)), expected);
    }

    void conn_row_without_uuid_or_name() {
        DefinedConnection conn = defined(false, false, QString(), std::make_shared<LocalRegion>());
        // An empty uuid is replaced by a generated one of 36 characters, so that the row can still
        // be looked up. A missing name stays missing and shows as no value, not as an empty text.
        conn.uuid.clear();
        const auto e = ExploreConnTreeElement::create_from_defined_connection(std::nullopt, conn);
        QCOMPARE(e->uuid.size(), 36);
        QVERIFY(!e->name.has_value());
        ExploreConnTreeModel m({e});
        QVERIFY(!m.data(m.index(0, 0), Qt::DisplayRole).isValid());
    }

    void conn_kind_tests_data() {
        QTest::addColumn<int>("type");
        // Five digits, 1 for yes, in the order given. "10100" reads: a connection, not a
        // non-worker, a worker, not the launch row, not a region. A directory answers no to all
        // five.
        QTest::addColumn<QString>("answers");  // connection, non-worker, worker, launch new, region
        QTest::newRow("worker connection") << int(ExploreConnTreeElementType::WORKER_CONNECTION) << "10100";
        QTest::newRow("other connection") << int(ExploreConnTreeElementType::NON_WORKER_CONNECTION) << "11000";
        QTest::newRow("region") << int(ExploreConnTreeElementType::REGION) << "00001";
        QTest::newRow("launch new") << int(ExploreConnTreeElementType::LAUNCH_NEW) << "00010";
        QTest::newRow("directory") << int(ExploreConnTreeElementType::DIRECTORY) << "00000";
    }
    void conn_kind_tests() {
        QFETCH(int, type);
        QFETCH(QString, answers);
        const auto t = ExploreConnTreeElementType(type);
        // Only the worker type gets an id, because the constructor refuses a worker connection
        // without one; conn_type_names checks that.
        const std::optional<QString> id =
            t == ExploreConnTreeElementType::WORKER_CONNECTION ? std::optional<QString>("i-1") : std::nullopt;
        const ExploreConnTreeElement e(QStringLiteral("x"), nullptr, t, std::nullopt, id);
        const QString got = QString::number(e.is_connection()) + QString::number(e.is_non_worker_connection()) +
                            QString::number(e.is_worker_connection()) + QString::number(e.is_launch_new()) +
                            QString::number(e.is_region());
        QCOMPARE(got, answers);
        if (t != ExploreConnTreeElementType::WORKER_CONNECTION) QVERIFY(!e.node_instance_id);
    }

    void conn_type_names() {
        QCOMPARE(explore_conn_tree_element_type_name(ExploreConnTreeElementType::NON_WORKER_CONNECTION),
                 QStringLiteral("NON_WORKER_CONNECTION"));
        QCOMPARE(explore_conn_tree_element_type_name(ExploreConnTreeElementType::WORKER_CONNECTION),
                 QStringLiteral("WORKER_CONNECTION"));
        QCOMPARE(explore_conn_tree_element_type_name(ExploreConnTreeElementType::REGION), QStringLiteral("REGION"));
        QCOMPARE(explore_conn_tree_element_type_name(ExploreConnTreeElementType::LAUNCH_NEW),
                 QStringLiteral("LAUNCH_NEW"));
        QCOMPARE(explore_conn_tree_element_type_name(ExploreConnTreeElementType::DIRECTORY),
                 QStringLiteral("DIRECTORY"));
        // The rule about the instance id is kept by the constructor itself, so building an element
        // directly does not get round the check in create_from_defined_connection.
        QVERIFY_THROWS_EXCEPTION(CoreError, ExploreConnTreeElement(QStringLiteral("w"), nullptr,
                                                                   ExploreConnTreeElementType::WORKER_CONNECTION));
    }

    void conn_region_and_launch_rows() {
        const CloudRegionPtr local = std::make_shared<LocalRegion>("local", "This computer");
        // Two rows for one region get different uuids. A region row therefore cannot be found
        // again by uuid after the tree has been built anew, unlike a connection row, which keeps
        // the uuid of its connection.
        const auto r1 = ExploreConnTreeElement::create_region_element(local);
        const auto r2 = ExploreConnTreeElement::create_region_element(local);
        QVERIFY(r1->uuid != r2->uuid);
        QCOMPARE(r1->name, std::optional<QString>(QStringLiteral("This computer")));
        QCOMPARE(r1->name, r2->name);
        QCOMPARE(r1->region, local);
        QVERIFY(r1->is_region());
        QVERIFY(r1->icon.has_value());
        QCOMPARE(r1->icon->pixmap(16, 16).toImage(), icons_glbl().get_icon_by_region(local).pixmap(16, 16).toImage());
        // A region of no known kind has no icon: its row shows the name alone.
        const auto plain = ExploreConnTreeElement::create_region_element(std::make_shared<CloudRegion>("x", "Plain"));
        QVERIFY(!plain->icon.has_value());

        // Launch rows share the fixed uuid "LAUNCH_NEW" whatever their region. It says what the
        // row is, not which one, so a lookup finds the first such row only.
        const auto n1 = ExploreConnTreeElement::create_launch_new_element(local);
        const auto n2 = ExploreConnTreeElement::create_launch_new_element(local);
        QCOMPARE(n1->uuid, QStringLiteral("LAUNCH_NEW"));
        QCOMPARE(n2->uuid, QStringLiteral("LAUNCH_NEW"));
        QCOMPARE(n1->name, std::optional<QString>(QStringLiteral("New Worker")));
        QVERIFY(n1->is_launch_new());
        QVERIFY(!n1->disabled);
        QCOMPARE(n1->icon->cacheKey(), icons_glbl().launch_icon().cacheKey());

        // The children are added before the model is made, because the model builds its nodes from
        // these lists once, in its constructor.
        r1->sub_elements.push_back(n1);
        plain->sub_elements.push_back(n2);
        ExploreConnTreeModel m({r1, plain});
        const std::optional<QModelIndex> found = m.find_by_uuid(QStringLiteral("LAUNCH_NEW"));
        QVERIFY(found.has_value());
        // Both regions have a launch row with the same uuid; the one under the first region is
        // found.
        QCOMPARE(TreeModel::get_node(*found)->ref, TreeElementPtr(n1));
        QVERIFY(!m.data(m.index(1, 0), Qt::DecorationRole).isValid());
        QCOMPARE(m.data(m.index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("Plain"));
    }

    // A region with its "New Worker" row and a folder of two connections.
    void conn_model_data_and_headers() {
        const CloudRegionPtr local = std::make_shared<LocalRegion>("local", "This computer");
        const auto region = ExploreConnTreeElement::create_region_element(local);
        region->sub_elements.push_back(ExploreConnTreeElement::create_launch_new_element(local));
        const auto folder =
            std::make_shared<ExploreConnTreeElement>(QStringLiteral("sales"), local, ExploreConnTreeElementType::DIRECTORY);
        // A worker that is not ready, so db1 ends up without item flags, while db2, which is no
        // worker and not ready either, stays enabled.
        DefinedConnection w = defined(true, false, QStringLiteral("i-9"), local);
        folder->sub_elements.push_back(ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("db1"), w));
        // Another configuration type, to show that the icon depends on it, and another uuid, since
        // defined() gives both connections the same one and the lookup below would stop at db1.
        DefinedConnection other = defined(false, false, QString(), local, std::make_shared<LocalFileConnConf>());
        other.uuid = QStringLiteral("other-uuid");
        folder->sub_elements.push_back(ExploreConnTreeElement::create_from_defined_connection(QStringLiteral("db2"), other));
        region->sub_elements.push_back(folder);
        ExploreConnTreeModel m({region});

        QCOMPARE(m.rowCount(), 1);
        const QModelIndex r = m.index(0, 0);
        QCOMPARE(m.rowCount(r), 2);
        QCOMPARE(m.data(m.index(0, 0, r), Qt::DisplayRole).toString(), QStringLiteral("New Worker"));
        const QModelIndex f = m.index(1, 0, r);
        QCOMPARE(m.data(f, Qt::DisplayRole).toString(), QStringLiteral("sales"));
        // A directory has no icon of its own, so the decoration is no value and not an empty icon.
        QVERIFY(!m.data(f, Qt::DecorationRole).isValid());
        QCOMPARE(m.rowCount(f), 2);
        const QModelIndex db1 = m.index(0, 0, f), db2 = m.index(1, 0, f);
        QCOMPARE(m.data(db1, Qt::DisplayRole).toString(), QStringLiteral("db1"));
        QCOMPARE(m.flags(db1), Qt::ItemFlags());
        QCOMPARE(m.flags(db2), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QCOMPARE(m.data(db2, Qt::WhatsThisRole).toString(), QStringLiteral("other-uuid"));
        QCOMPARE(picture(m.data(db2, Qt::DecorationRole)),
                 icons_glbl().get_icon_by_conn_type(VNTConn::LOCAL_FILE).pixmap(16, 16).toImage());
        QCOMPARE(*m.find_by_uuid(QStringLiteral("other-uuid")), db2);

        // Roles and columns that give no value.
        for (const QModelIndex& ix : {r, f, db1, db2}) {
            QCOMPARE(m.data(ix, Qt::WhatsThisRole).toString(), static_cast<const TreeElement*>(TreeModel::get_node(ix)->ref.get())->uuid);
            QVERIFY(!m.data(ix, Qt::ToolTipRole).isValid());
            QVERIFY(!m.data(ix, Qt::ForegroundRole).isValid());
            QVERIFY(!m.data(ix).isValid());
            // index() accepts column 1 although the model has only one column, so data() itself
            // has to answer such cells with no value.
            QVERIFY(!m.data(m.index(ix.row(), 1, m.parent(ix)), Qt::DisplayRole).isValid());
            QVERIFY(!m.data(m.index(ix.row(), 1, m.parent(ix)), Qt::DecorationRole).isValid());
            QCOMPARE(m.columnCount(ix), 1);
        }
        QVERIFY(!m.data(QModelIndex(), Qt::DisplayRole).isValid());
        QCOMPARE(m.columnCount(), 1);
        QCOMPARE(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Connections"));
        QVERIFY(!m.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal).isValid());

        ExploreConnTreeModel empty({});
        QCOMPARE(empty.rowCount(), 0);
        QVERIFY(!empty.find_by_uuid(QStringLiteral("LAUNCH_NEW")).has_value());
    }

    void conn_model_under_the_item_model_tester() {
        const CloudRegionPtr local = std::make_shared<LocalRegion>("local", "This computer");
        std::vector<ExploreConnTreeElementPtr> roots;
        // Two groups of the same shape: one is edited until it is gone, the other must come
        // through unchanged.
        for (int g = 0; g < 2; ++g) {
            const auto region = ExploreConnTreeElement::create_region_element(local);
            region->sub_elements.push_back(ExploreConnTreeElement::create_launch_new_element(local));
            for (int i = 0; i < 3; ++i) {
                auto folder = std::make_shared<ExploreConnTreeElement>(QStringLiteral("f%1").arg(i), local,
                                                                       ExploreConnTreeElementType::DIRECTORY);
                // The first connection of a folder is not a worker, the second is a ready worker
                // with an instance id, so the tree mixes both kinds.
                for (int j = 0; j < 2; ++j)
                    folder->sub_elements.push_back(ExploreConnTreeElement::create_from_defined_connection(
                        QStringLiteral("c%1").arg(j), defined(j == 1, j == 1, QStringLiteral("i-%1").arg(j), local)));
                region->sub_elements.push_back(folder);
            }
            roots.push_back(region);
        }
        ExploreConnTreeModel m(roots);
        // The tester listens to the model and checks its consistency around the changes made
        // below; what it finds is reported as a test failure. It has to be attached before the
        // edits.
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const auto dir = [&](const QString& n) {
            return std::make_shared<ExploreConnTreeElement>(n, local, ExploreConnTreeElementType::DIRECTORY);
        };
        // The first region now has five rows: the launch row, f0, f1, f2 and "added". The row
        // numbers in the edits below count from this state.
        m.add_child(m.index(0, 0), dir("added"));
        // f0 at row 1 gets three new children in place of two, and f1 at row 2 loses its children
        // without getting new ones. Together they cover a refresh with and without an insertion.
        m.refresh_children(m.index(1, 0, m.index(0, 0)), std::vector<ExploreConnTreeElementPtr>{dir("n0"), dir("n1"), dir("n2")});
        m.refresh_children(m.index(2, 0, m.index(0, 0)), std::vector<ExploreConnTreeElementPtr>{});
        // Deletions go from the inside out: a connection in f2, then the folder f0, then the whole
        // first region.
        m.delete_node(m.index(0, 0, m.index(3, 0, m.index(0, 0))));
        m.delete_node(m.index(1, 0, m.index(0, 0)));
        m.delete_node(m.index(0, 0));
        QCOMPARE(m.rowCount(), 1);
        // The second region still has its launch row and three folders, so no edit reached the
        // wrong parent.
        QCOMPARE(m.rowCount(m.index(0, 0)), 4);
    }
    // ---- directory tree ----

    void dir_texts_data() {
        QTest::addColumn<qint64>("size");  // -1: none
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<QString>("stamp");  // "", "utc", "local", "offset", "invalid"
        QTest::addColumn<qint64>("total_rows");  // -1: none
        QTest::addColumn<QString>("size_text");
        QTest::addColumn<QString>("date_text");
        QTest::addColumn<QString>("rows_text");

        // Sizes use units of 1024 and leave out the fraction where there is none. A UTC stamp is
        // marked "(UTC)"; a missing row count gives an empty text.
        QTest::newRow("small file, UTC stamp") << qint64(512) << false << "utc" << qint64(-1) << "512 bytes"
                                               << "2024-03-05  14:07:09 (UTC)" << "";
        // A size of 0 and a row count of 0 both show as empty cells, the same as an unknown value.
        // A stamp in local time has no zone mark.
        QTest::newRow("size 0, stamp without zone") << qint64(0) << false << "local" << qint64(0) << ""
                                                    << "2024-03-05  14:07:09" << "";
        QTest::newRow("no size, no stamp") << qint64(-1) << false << "" << qint64(999) << "" << "" << "999";
        // A folder shows no size even if it has one. Row counts from a thousand up are rounded and
        // marked as approximate: 12345 becomes "~12K", while 999 is shown as it is.
        QTest::newRow("folder with a size") << qint64(4096) << true << "offset" << qint64(12345) << ""
                                            << "2024-03-05  14:07:09 (UTC+01:00)" << "~12K";
        QTest::newRow("invalid stamp") << qint64(1) << false << "invalid" << qint64(-1) << "1 bytes" << "" << "";
        // 2560 bytes are 2.5 KB, and a half goes to the even neighbour, so the text is "2 KB" and
        // not "3 KB". The row count 2500000 keeps one decimal: "~2.5M".
        QTest::newRow("kilobytes, half to even") << qint64(2560) << false << "" << qint64(2500000) << "2 KB" << ""
                                                 << "~2.5M";
    }
    void dir_texts() {
        QFETCH(qint64, size);
        QFETCH(bool, is_folder);
        QFETCH(QString, stamp);
        QFETCH(qint64, total_rows);
        QFETCH(QString, size_text);
        QFETCH(QString, date_text);
        QFETCH(QString, rows_text);
        // A zone far from UTC: a UTC stamp still shows "(UTC)".
        ZoneScope zone("Europe/Berlin");
        const QDate d(2024, 3, 5);
        const QTime t(14, 7, 9);
        std::optional<QDateTime> when;
        if (stamp == "utc") when = QDateTime(d, t, Qt::UTC);
        if (stamp == "local") when = QDateTime(d, t, Qt::LocalTime);
        if (stamp == "offset") when = QDateTime(d, t, Qt::OffsetFromUTC, 3600);
        // An invalid QDateTime is not the same as no value, but the text is empty in both cases.
        if (stamp == "invalid") when = QDateTime();
        auto e = std::make_shared<VNTDirectoryTreeElement>(
            QStringLiteral("f.csv"), QStringLiteral("/d/f.csv"), QStringLiteral("/d"),
            size < 0 ? std::nullopt : std::optional<qint64>(size), is_folder, when,
            std::vector<VNTDirectoryTreeElementPtr>{}, true,
            total_rows < 0 ? std::nullopt : std::optional<qint64>(total_rows));
        QCOMPARE(e->size_text, size_text);
        QCOMPARE(e->last_modified_text, date_text);
        VNTDirectoryTreeModel m({e});
        using M = VNTDirectoryTreeModel;
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_NAME), Qt::DisplayRole).toString(), QStringLiteral("f.csv"));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_LAST_MODIFIED), Qt::DisplayRole).toString(), date_text);
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_SIZE), Qt::DisplayRole).toString(), size_text);
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_TOTAL_ROWS), Qt::DisplayRole).toString(), rows_text);
        // Texts made once; total rows read at each request.
        e->size = 99;
        // The size text was made when the element was built and does not follow the field. The row
        // count is turned into text at each request, so 1000 shows at once as "~1K".
        e->total_rows = 1000;
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_SIZE), Qt::DisplayRole).toString(), size_text);
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_TOTAL_ROWS), Qt::DisplayRole).toString(), QStringLiteral("~1K"));
    }

    // A listing's wall clock reads every instant as Qt's own local-time conversion does, on both sides of each
    // change of the zone, whatever instants it read before: one clock per zone reads the rows in order, then a
    // sweep of two years and the instants next to each transition.
    void local_wall_clock_data() {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QStringList>("at");     // UTC instants, read in this order by one clock
        QTest::addColumn<QStringList>("texts");  // their wall clock in the zone
        // In spring the Berlin clock goes from 01:59:59 to 03:00:00 within one second; in autumn
        // it falls from 02:59:59 back to 02:00:00. The last instant jumps back to 1970, far from
        // what the clock has just read.
        QTest::newRow("Berlin, both changes")
            << QByteArray("Europe/Berlin")
            << QStringList{"2024-01-15T12:00:00Z", "2024-03-31T00:59:59Z", "2024-03-31T01:00:00Z", "2024-10-27T00:59:59Z",
                           "2024-10-27T01:00:00Z", "2024-10-27T01:30:00Z", "1970-01-01T00:00:00Z"}
            << QStringList{"2024-01-15  13:00:00", "2024-03-31  01:59:59", "2024-03-31  03:00:00", "2024-10-27  02:59:59",
                           "2024-10-27  02:00:00", "2024-10-27  02:30:00", "1970-01-01  01:00:00"};
        // The first reading lies in summer time, so the clock must find its way from there back
        // across the spring change, on past the autumn one and back again.
        QTest::newRow("Berlin, summer read first")
            << QByteArray("Europe/Berlin")
            << QStringList{"2024-07-01T12:00:00Z", "2024-03-31T00:59:59Z", "2024-10-27T01:00:00Z", "2024-03-31T01:00:00Z"}
            << QStringList{"2024-07-01  14:00:00", "2024-03-31  01:59:59", "2024-10-27  02:00:00", "2024-03-31  03:00:00"};
        // Here the first reading falls exactly on a change. That instant already belongs to the
        // new offset: 01:00:00 UTC reads 02:00:00, not 03:00:00.
        QTest::newRow("Berlin, a change read first")
            << QByteArray("Europe/Berlin")
            << QStringList{"2024-10-27T01:00:00Z", "2024-07-01T12:00:00Z", "2024-03-31T01:00:00Z", "2024-03-31T00:59:59Z"}
            << QStringList{"2024-10-27  02:00:00", "2024-07-01  14:00:00", "2024-03-31  03:00:00", "2024-03-31  01:59:59"};
        QTest::newRow("New York")
            << QByteArray("America/New_York")
            << QStringList{"2024-03-10T06:59:59Z", "2024-03-10T07:00:00Z", "2024-11-03T05:59:59Z", "2024-11-03T06:00:00Z"}
            << QStringList{"2024-03-10  01:59:59", "2024-03-10  03:00:00", "2024-11-03  01:59:59", "2024-11-03  01:00:00"};
        // The change here is half an hour, from 11 to 10.5 hours ahead: 14:59:59 UTC reads
        // 01:59:59 and one second later it is 01:30:00. Code that counts in whole hours fails on
        // this row.
        QTest::newRow("Lord Howe, half an hour")
            << QByteArray("Australia/Lord_Howe")
            << QStringList{"2024-04-06T14:59:59Z", "2024-04-06T15:00:00Z", "2024-10-05T15:29:59Z", "2024-10-05T15:30:00Z"}
            << QStringList{"2024-04-07  01:59:59", "2024-04-07  01:30:00", "2024-10-06  01:59:59", "2024-10-06  02:30:00"};
        QTest::newRow("UTC") << QByteArray("UTC") << QStringList{"2024-03-31T01:00:00Z"}
                             << QStringList{"2024-03-31  01:00:00"};
    }
    void local_wall_clock() {
        QFETCH(QByteArray, zone);
        QFETCH(QStringList, at);
        QFETCH(QStringList, texts);
        // The zone has to be in force before the clock and the reference text are used, since both
        // go by the local time zone.
        ZoneScope scope(zone.constData());
        // The reference: the same instant converted by Qt from scratch each time, without anything
        // remembered from earlier instants.
        const auto full = [](qint64 ms) {
            return VNTDirectoryTreeElement::date_text(QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime));
        };
        // One clock reads the whole row, so whatever it remembers from one instant is put to the
        // test by the next.
        LocalWallClock clock;
        for (qsizetype i = 0; i < at.size(); ++i) {
            const QDateTime when = QDateTime::fromString(at[i], Qt::ISODate);
            QVERIFY(when.isValid());
            QCOMPARE(clock.text(when.toMSecsSinceEpoch()), texts[i]);
            // The expected text is checked against Qt's conversion too, so a mistake in the table
            // shows up as such and not as a fault of the clock.
            QCOMPARE(full(when.toMSecsSinceEpoch()), texts[i]);
        }
        const qint64 from = QDateTime(QDate(2023, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        const qint64 to = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
        LocalWallClock sweep;
        int mismatches = 0;
        // The step is 20 minutes and 7.001 seconds, so the instants drift through the hour and the
        // second and do not fall on the same places. Two years give about 52,000 readings; they
        // are counted and not compared one by one, to keep the output short.
        for (qint64 ms = from; ms < to; ms += 20 * 60 * 1000 + 7001)
            if (sweep.text(ms) != full(ms)) ++mismatches;
        QCOMPARE(mismatches, 0);
        const QTimeZone tz = QTimeZone::systemTimeZone();
        int edges = 0;
        for (const QTimeZone::OffsetData& t : tz.transitions(QDateTime::fromMSecsSinceEpoch(from, Qt::UTC),
                                                             QDateTime::fromMSecsSinceEpoch(to, Qt::UTC))) {
            const qint64 ms = t.atUtc.toMSecsSinceEpoch();
            // A second and a millisecond on either side of the change and the change itself. The
            // millisecond before must still have the old offset although it is nearly the same
            // time.
            for (qint64 near : {ms - 1000, ms - 1, ms, ms + 1, ms + 1000}) {
                QCOMPARE(sweep.text(near), full(near));
                ++edges;
            }
        }
        // Makes sure that the loop above really ran: a zone with changes must have given some
        // instants, and UTC must have given none.
        QCOMPARE(edges > 0, zone != "UTC");
    }

    void dir_icons_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("is_folder");
        QTest::addColumn<QString>("icon");
        // Being a folder comes before the ending: a folder called x.csv gets the folder icon.
        QTest::newRow("folder named x.csv") << "x.csv" << true << "folder";
        QTest::newRow("csv") << "a.csv" << false << "table";
        QTest::newRow("parquet") << "a.parquet" << false << "table";
        QTest::newRow("part") << "a.part" << false << "table";
        // Every kind the application loads as a table: a spreadsheet's "Unicode Text" export is a .txt.
        QTest::newRow("txt") << "export.txt" << false << "table";
        QTest::newRow("tsv") << "a.tsv" << false << "table";
        QTest::newRow("json") << "a.json" << false << "table";
        QTest::newRow("json lines") << "a.jsonl" << false << "table";
        QTest::newRow("ndjson") << "a.ndjson" << false << "table";
        // Endings are matched by exact case, so A.CSV gets the general icon although a.csv gets
        // the table one. The worksheet ending behaves the same way below.
        QTest::newRow("upper-case CSV") << "A.CSV" << false << "other";
        QTest::newRow("xlsx") << "b.xlsx" << false << "xl";
        QTest::newRow("worksheet") << QStringLiteral("s") + CoreDef::APP_FILE_TYPE << false << "vantora";
        QTest::newRow("worksheet, upper case") << QStringLiteral("s") + CoreDef::APP_FILE_TYPE.toUpper() << false
                                               << "other";
        QTest::newRow("notebook") << "n.ipynb" << false << "notebook";
        QTest::newRow("shell") << "r.sh" << false << "script";
        QTest::newRow("python") << "p.py" << false << "python";
        QTest::newRow("no ending") << "README" << false << "other";
        QTest::newRow("placeholder") << "Loading..." << false << "other";
    }
    void dir_icons() {
        QFETCH(QString, name);
        QFETCH(bool, is_folder);
        QFETCH(QString, icon);
        IconManager& icons = icons_glbl();
        // Copies of an icon share its cache key, so comparing keys shows that the model hands out
        // the icon of the global store itself.
        const QHash<QString, qint64> keys{{"folder", icons.folder_mini_icon().cacheKey()},
                                          {"table", icons.table_mini_icon().cacheKey()},
                                          {"xl", icons.xl_mini_icon().cacheKey()},
                                          {"vantora", icons.vantora_mini_icon.cacheKey()},
                                          {"notebook", icons.notebook_mini_icon().cacheKey()},
                                          {"script", icons.script_mini_icon().cacheKey()},
                                          {"python", icons.python_mini_icon().cacheKey()},
                                          {"other", icons.other_mini_icon().cacheKey()}};
        QCOMPARE(keys.size(), 8);
        auto e = std::make_shared<VNTDirectoryTreeElement>(name, QStringLiteral("/k/") + name, QStringLiteral("/k"), 10,
                                                           is_folder, std::nullopt,
                                                           std::vector<VNTDirectoryTreeElementPtr>{}, false);
        VNTDirectoryTreeModel m({e});
        QCOMPARE(m.data(m.index(0, 0), Qt::DecorationRole).value<QIcon>().cacheKey(), keys.value(icon));
        // Only the name column has an icon; the other three give no value.
        for (int c = 1; c < 4; ++c) QVERIFY(!m.data(m.index(0, c), Qt::DecorationRole).isValid());
    }

    void dir_placeholder_and_loading() {
        // No children given, so folder() adds the placeholder and marks the folder as not loaded,
        // which is what needs_load() reports.
        const auto f = folder(QStringLiteral("/data"), {});
        QVERIFY(f->needs_load());
        QVERIFY(!file(QStringLiteral("/a.csv"))->needs_load());
        VNTDirectoryTreeModel m({f});
        const QModelIndex fx = m.index(0, 0);
        const QModelIndex ph = m.index(0, 0, fx);
        QCOMPARE(m.data(ph, Qt::DisplayRole).toString(), QStringLiteral("Loading..."));
        for (int c = 1; c < 4; ++c) QCOMPARE(m.data(m.index(0, c, fx), Qt::DisplayRole).toString(), QString());
        QCOMPARE(m.flags(ph), Qt::ItemFlags());
        QVERIFY(dir_element(ph)->disabled);
        // The text is the uuid, "##", the key and "##" again. The placeholder has an empty key, so
        // its uuid is followed by four marks. An ordinary row reads uuid, then "##/a.csv##".
        QCOMPARE(m.data(ph, Qt::WhatsThisRole).toString(), dir_element(ph)->uuid + "####");
        QVERIFY(VNTDirectoryTreeElement::dummy_element()->uuid != dir_element(ph)->uuid);
        // An empty key leads to a placeholder, so callers should not take a hit for an empty key
        // as a real file.
        QCOMPARE(*m.find_by_key(QString()), ph);

        // The browser lists the folder: marks it loaded and replaces the placeholder.
        f->children_loaded = true;
        QVERIFY(!f->needs_load());
        // find_by_uuid works although the text under WhatsThisRole also holds the key, because the
        // uuid comes first in it and the search compares beginnings.
        m.refresh_children(*m.find_by_uuid(f->uuid),
                           std::vector<VNTDirectoryTreeElementPtr>{file("/data/a.csv"), file("/data/b.csv")});
        // The folder's index may still be used: only rows below it were replaced, and its own
        // place did not change.
        QCOMPARE(m.rowCount(fx), 2);
        QCOMPARE(m.data(m.index(1, 0, fx), Qt::DisplayRole).toString(), QStringLiteral("b.csv"));
        QVERIFY(!m.find_by_key(QString()).has_value());
        QCOMPARE(f->sub_elements.size(), size_t(1));  // the element still lists the placeholder

        // A file's rows become known: reset_data makes views read them again.
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        const QModelIndex b = *m.find_by_key(QStringLiteral("/data/b.csv"));
        // Writing the field sends no signal. Views learn of it through reset_data(), which
        // announces one change for the whole model and leaves rows and expansion alone.
        static_cast<VNTDirectoryTreeElement*>(TreeModel::get_node(b)->ref.get())->total_rows = 4200;
        m.reset_data();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m.data(m.index(1, 3, fx), Qt::DisplayRole).toString(), QStringLiteral("~4K"));
    }

    void dir_find_by_key_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("found");  // the row's key; "<none>": nothing
        QTest::newRow("top level") << "/data" << "/data";
        QTest::newRow("nested") << "/data/sub/x.csv" << "/data/sub/x.csv";
        QTest::newRow("upper case") << "/data/A.csv" << "/data/A.csv";
        QTest::newRow("lower case") << "/data/a.csv" << "/data/a.csv";
        // Keys are compared as a whole and by case. This differs from find_by_uuid, which ignores
        // case and accepts a beginning.
        QTest::newRow("other case than any key") << "/DATA/a.csv" << "<none>";
        QTest::newRow("prefix of a longer key") << "/data/sub/x" << "<none>";
        QTest::newRow("suffix of a longer key") << "sub/x.csv" << "<none>";
        // The folder /other is not loaded and so holds the only placeholder of this tree, the row
        // with the empty key.
        QTest::newRow("empty key: the first placeholder") << "" << "";
        QTest::newRow("inside a folder not loaded") << "/other/y.csv" << "<none>";
        QTest::newRow("unknown") << "/nope" << "<none>";
    }
    void dir_find_by_key() {
        QFETCH(QString, key);
        QFETCH(QString, found);
        // The keys are chosen to be confused: two that differ only in case, and /data next to
        // /data.csv, where one begins with the other.
        VNTDirectoryTreeModel m({folder("/data", {file("/data/A.csv"), file("/data/a.csv"),
                                                  folder("/data/sub", {file("/data/sub/x.csv")})}),
                                 folder("/other", {}), file("/data.csv")});
        const std::optional<QModelIndex> ix = m.find_by_key(key);
        QCOMPARE(ix.has_value(), found != "<none>");
        if (!ix) return;
        QCOMPARE(dir_element(*ix)->key, found);
        // The uuid of the row found must lead back to the same index, so both lookups agree on
        // row, column and node.
        QCOMPARE(*m.find_by_uuid(dir_element(*ix)->uuid), *ix);
    }

    void dir_columns_and_headers() {
        VNTDirectoryTreeModel empty({});
        QVERIFY(!empty.find_by_key(QString()).has_value());
        QCOMPARE(empty.columnCount(), 4);
        VNTDirectoryTreeModel m({file("/a.csv")});
        QCOMPARE(m.columnCount(m.index(0, 0)), 4);
        const QStringList headers{"Name", "Last Modified", "Size", "Total Rows"};
        for (int c = 0; c < 4; ++c) QCOMPARE(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        QVERIFY(!m.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal).isValid());
        QVERIFY(!m.data(m.index(0, 4), Qt::DisplayRole).isValid());
        QVERIFY(!m.data(m.index(0, 0), Qt::ToolTipRole).isValid());
        QVERIFY(!m.data(m.index(0, 0)).isValid());
        QVERIFY(!m.data(QModelIndex(), Qt::DisplayRole).isValid());
        // The loop includes column 4, one past the last: the lookup text does not depend on the
        // column, while the display text has no value there.
        for (int c = 0; c < 5; ++c)
            QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(), dir_element(m.index(0, 0))->uuid + "##/a.csv##");
    }
    // ---- worker rows and model ----

    void worker_texts_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QVariant>("total");  // invalid: none
        QTest::addColumn<QVariant>("free_pct");
        QTest::addColumn<QVariant>("disk_total");
        QTest::addColumn<QVariant>("disk_free_pct");
        QTest::addColumn<QString>("ready_text");
        QTest::addColumn<QString>("total_text");  // "<none>": no text
        QTest::addColumn<QString>("free_pct_text");
        QTest::addColumn<QString>("disk_total_text");
        QTest::addColumn<QString>("disk_free_pct_text");
        const int running = int(NodeState::RUNNING);
        // The ready flag decides the text even for a stopped node. Memory keeps one decimal, "16.0
        // GB"; the free disk percentage is rounded to a whole number, so 9.6 reads "10".
        QTest::newRow("ready, whole numbers") << int(NodeState::STOPPED) << true << QVariant(16.0) << QVariant(37.25)
                                              << QVariant(qint64(1073741824)) << QVariant(9.6) << "Ready!"
                                              << "16.0 GB" << "37.25" << "1 GB" << "10";
        // Zero is treated in two ways: memory of 0.0 still shows "0.0 GB", whereas a zero
        // percentage or disk size has no text at all. A node that runs but is not ready shows
        // "Waiting..".
        QTest::newRow("running, not ready, zeros") << running << false << QVariant(0.0) << QVariant(0.0)
                                                   << QVariant(qint64(0)) << QVariant(0.0) << "Waiting.."
                                                   << "0.0 GB" << "<none>" << "<none>" << "<none>";
        QTest::newRow("pending, nothing known") << int(NodeState::PENDING) << false << QVariant() << QVariant()
                                                << QVariant() << QVariant() << "" << "<none>" << "<none>" << "<none>"
                                                << "<none>";
        // 42.5 is rounded to 42 and, in the next row, 43.5 to 44: a half goes to the even number.
        // 1610612736 bytes are one and a half times 1073741824 and show as "1.5 GB".
        QTest::newRow("half to even down") << running << true << QVariant(15.6) << QVariant(100.0)
                                           << QVariant(qint64(1610612736)) << QVariant(42.5) << "Ready!" << "15.6 GB"
                                           << "100.0" << "1.5 GB" << "42";
        QTest::newRow("half to even up") << running << true << QVariant(7.5) << QVariant(0.5)
                                         << QVariant(qint64(512)) << QVariant(43.5) << "Ready!" << "7.5 GB" << "0.5"
                                         << "512 bytes" << "44";
        // 0.4 percent has the text "0", not no text: whether there is a text depends on the value
        // before rounding. A node that neither runs nor is ready has an empty ready text.
        QTest::newRow("small but not zero") << int(NodeState::STOPPED) << false << QVariant(1.0) << QVariant(1.0)
                                            << QVariant(qint64(1)) << QVariant(0.4) << "" << "1.0 GB" << "1.0"
                                            << "1 bytes" << "0";
    }
    void worker_texts() {
        QFETCH(int, state);
        QFETCH(bool, ready);
        QFETCH(QVariant, total);
        QFETCH(QVariant, free_pct);
        QFETCH(QVariant, disk_total);
        QFETCH(QVariant, disk_free_pct);
        QFETCH(QString, ready_text);
        QFETCH(QString, total_text);
        QFETCH(QString, free_pct_text);
        QFETCH(QString, disk_total_text);
        QFETCH(QString, disk_free_pct_text);
        auto opt_d = [](const QVariant& v) { return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt; };
        WorkerArgs a;
        a.state = NodeState(state);
        a.ready = ready;
        // Total and free get the same value, so one expected text checks both fields. The two disk
        // sizes below are handled likewise.
        a.total = a.free = opt_d(total);
        a.free_pct = opt_d(free_pct);
        a.disk_total = a.disk_free = disk_total.isValid() ? std::optional<qint64>(disk_total.toLongLong()) : std::nullopt;
        a.disk_free_pct = opt_d(disk_free_pct);
        const auto e = a.make();
        QCOMPARE(e->ready_text, ready_text);
        QCOMPARE(opt_text(e->total_mem_text), total_text);
        QCOMPARE(opt_text(e->free_mem_text), total_text);
        QCOMPARE(opt_text(e->free_memory_percentage_text), free_pct_text);
        QCOMPARE(opt_text(e->disk_total_text), disk_total_text);
        QCOMPARE(opt_text(e->disk_free_text), disk_total_text);
        QCOMPARE(opt_text(e->disk_free_percentage_text), disk_free_pct_text);
        QVERIFY(!e->disabled);

        // The model shows the row's texts; none is no value.
        using M = VNTCloudNodeTreeModel;
        M m({e});
        // An invalid variant and an empty text would both print as "", so the invalid one is
        // marked, to match opt_text above.
        auto shown = [&](int c) {
            const QVariant v = m.data(m.index(0, c), Qt::DisplayRole);
            return v.isValid() ? v.toString() : QStringLiteral("<none>");
        };
        QCOMPARE(shown(M::COLUMN_INDEX_READY), ready_text);
        QCOMPARE(shown(M::COLUMN_INDEX_TOTAL_MEM), total_text);
        QCOMPARE(shown(M::COLUMN_INDEX_FREE_MEM), total_text);
        QCOMPARE(shown(M::COLUMN_INDEX_FREE_MEM_PERCENTAGE), free_pct_text);
        QCOMPARE(shown(M::COLUMN_INDEX_DISK_TOTAL), disk_total_text);
        QCOMPARE(shown(M::COLUMN_INDEX_DISK_FREE), disk_total_text);
        QCOMPARE(shown(M::COLUMN_INDEX_DISK_FREE_PERCENTAGE), disk_free_pct_text);
    }

    void worker_to_dict() {
        // Only the first seven arguments are given; the memory, disk and process values keep their
        // defaults and count as unknown.
        const VNTCloudNodeTreeElement bare(NodeState::RUNNING, false, std::nullopt, QStringLiteral("i-7"),
                                           QStringLiteral("t"), 4, 1);
        const VariantOrderedMap d = bare.to_dict();
        // The order of the keys is part of the check. The free memory and free disk values are not
        // in the dictionary at all, whereas unknown values such as the name keep their key and
        // have no value.
        QCOMPARE(d.keys(), (std::vector<QString>{"state", "ready", "name", "instance_type", "cpu_cores", "gpu_cores",
                                                 "total_mem_gb", "disk_total", "workers", "max_workers", "instance_id"}));
        QCOMPARE(d.value("state").toString(), QStringLiteral("RUNNING"));
        QCOMPARE(d.value("ready").typeId(), int(QMetaType::Bool));
        QVERIFY(!d.value("name").isValid());
        // A share of a CPU is kept: 0.5 is not 0.
        QCOMPARE(d.value("cpu_cores").typeId(), int(QMetaType::Double));
        for (const char* k : {"total_mem_gb", "disk_total", "workers", "max_workers"}) QVERIFY(!d.value(k).isValid());
        QCOMPARE(d.value("instance_id").toString(), QStringLiteral("i-7"));
        QVERIFY(!bare.total_mem_text && !bare.disk_total_text && !bare.free_memory_percentage_text);

        const VariantOrderedMap full = WorkerArgs().make()->to_dict();
        QCOMPARE(full.value("total_mem_gb").typeId(), int(QMetaType::Double));
        QCOMPARE(full.value("disk_total").typeId(), int(QMetaType::LongLong));
        QCOMPARE(full.value("max_workers").toInt(), 4);
    }

    void worker_hashes_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("equal");
        QTest::newRow("nothing") << "" << true;
        // The four free values change while a worker runs and do not count for the hash. Comparing
        // hashes thus tells whether anything else about the row is different.
        QTest::newRow("free memory") << "free" << true;
        QTest::newRow("free memory percentage") << "free_pct" << true;
        QTest::newRow("free disk") << "disk_free" << true;
        QTest::newRow("free disk percentage") << "disk_free_pct" << true;
        QTest::newRow("state") << "state" << false;
        QTest::newRow("ready") << "ready" << false;
        QTest::newRow("name") << "name" << false;
        // A missing name and an empty one are different content, so the hash has to tell them
        // apart.
        QTest::newRow("no name vs empty name") << "name_empty" << false;
        QTest::newRow("total memory") << "total" << false;
        QTest::newRow("disk size") << "disk_total" << false;
        QTest::newRow("processes") << "workers" << false;
        QTest::newRow("instance id") << "instance_id" << false;
    }
    void worker_hashes() {
        QFETCH(QString, field);
        QFETCH(bool, equal);
        WorkerArgs a, b;
        // Both rows start without a name, so that the "name_empty" case compares no name with an
        // empty one. With the default "w1" it would merely compare two different names.
        a.name = std::nullopt;
        b.name = std::nullopt;
        if (field == "free") b.free = 1.0;
        if (field == "free_pct") b.free_pct = 1.0;
        if (field == "disk_free") b.disk_free = 1;
        if (field == "disk_free_pct") b.disk_free_pct = 1.0;
        if (field == "state") b.state = NodeState::STOPPED;
        if (field == "ready") b.ready = false;
        if (field == "name") b.name = QStringLiteral("other");
        if (field == "name_empty") b.name = QString("");
        if (field == "total") b.total = 32.0;
        if (field == "disk_total") b.disk_total = 2;
        if (field == "workers") b.workers = 2;
        if (field == "instance_id") b.instance_id = QStringLiteral("i-2");
        const auto ea = a.make(), eb = b.make();
        // The rows have different uuids even where the hashes must agree, so the uuid cannot be
        // part of the hash. This differs from the base class, whose elements hash by identity.
        QVERIFY(ea->uuid != eb->uuid);
        QCOMPARE(ea->content_hash() == eb->content_hash(), equal);
        // Models over one row each follow their rows.
        VNTCloudNodeTreeModel ma({ea}), mb({eb});
        QCOMPARE(ma.content_hash() == mb.content_hash(), equal);
    }

    void worker_model_hash_follows_row_order() {
        WorkerArgs a, b;
        b.instance_id = QStringLiteral("i-2");
        // Each make() gives a new element, so m1 and m2 agree through their values alone. The
        // swapped model has the same two rows in the other order and must differ, since the root
        // hashes are joined in row order.
        VNTCloudNodeTreeModel m1({a.make(), b.make()}), m2({a.make(), b.make()}), swapped({b.make(), a.make()});
        QCOMPARE(m1.content_hash(), m2.content_hash());
        QVERIFY(m1.content_hash() != swapped.content_hash());
    }

    void worker_states_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<QString>("icon");  // "": no icon
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("status");
        // A running node has two looks, depending on the ready flag: green with the start icon, or
        // orange like the nodes that are still starting.
        QTest::newRow("running, ready") << int(NodeState::RUNNING) << true << "start" << "green" << "running";
        QTest::newRow("running, not ready") << int(NodeState::RUNNING) << false << "start_orange" << "orange"
                                            << "running";
        QTest::newRow("stopped") << int(NodeState::STOPPED) << false << "stop" << "gray" << "stopped";
        QTest::newRow("shutting down") << int(NodeState::SHUTTING_DOWN) << false << "stop" << "darkGray"
                                       << "shutting-down";
        QTest::newRow("stopping") << int(NodeState::STOPPING) << false << "stop" << "darkGray" << "stopping";
        QTest::newRow("pending") << int(NodeState::PENDING) << false << "start_orange" << "orange" << "pending";
        QTest::newRow("starting") << int(NodeState::STARTING) << false << "start_orange" << "orange" << "starting";
        QTest::newRow("terminated") << int(NodeState::TERMINATED) << false << "terminate" << "gray" << "terminated";
        QTest::newRow("no capacity") << int(NodeState::CAPACITY_NOT_AVAILABLE) << false << "start_orange" << "orange"
                                     << "capacity-not-available";
        // States without a rule of their own get no icon and a gray row, even when the ready flag
        // is set.
        QTest::newRow("rebooting") << int(NodeState::REBOOTING) << true << "" << "gray" << "rebooting";
        QTest::newRow("unknown") << int(NodeState::UNKNOWN) << true << "" << "gray" << "unknown";
    }
    void worker_states() {
        QFETCH(int, state);
        QFETCH(bool, ready);
        QFETCH(QString, icon);
        QFETCH(QString, colour);
        QFETCH(QString, status);
        IconManager& icons = icons_glbl();
        const QHash<QString, qint64> keys{{"start", icons.start_icon().cacheKey()},
                                          {"start_orange", icons.start_orange_icon().cacheKey()},
                                          {"stop", icons.stop_icon().cacheKey()},
                                          {"terminate", icons.terminate_icon().cacheKey()}};
        WorkerArgs a;
        a.state = NodeState(state);
        a.ready = ready;
        using M = VNTCloudNodeTreeModel;
        M m({a.make()});
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_STATE), Qt::DisplayRole).toString(), status);
        const QVariant deco = m.data(m.index(0, M::COLUMN_INDEX_STATE), Qt::DecorationRole);
        QCOMPARE(deco.isValid(), !icon.isEmpty());
        // The key is looked up only when an icon is expected; for the two states without one, the
        // line above has already checked that there is no value.
        if (deco.isValid()) QCOMPARE(deco.value<QIcon>().cacheKey(), keys.value(icon));
        // SVG keywords, not Qt's global colours: "darkGray" is #a9a9a9, lighter than "gray".
        for (int c = 0; c < M::COLUMN_COUNT; ++c) {
            // The colour is the same across the row. The free disk percentage is left at its
            // default of 50, because a low value would turn that one cell red.
            QCOMPARE(colour_of(m.data(m.index(0, c), Qt::ForegroundRole)), QColor(colour).name());
            if (c != M::COLUMN_INDEX_STATE) QVERIFY(!m.data(m.index(0, c), Qt::DecorationRole).isValid());
        }
        QCOMPARE(QColor("darkGray").name(), QStringLiteral("#a9a9a9"));
        QCOMPARE(node_state_value(NodeState(state)), status);
    }

    void worker_free_disk_warning_data() {
        QTest::addColumn<QVariant>("disk_free_pct");
        QTest::addColumn<bool>("red");
        QTest::newRow("9.99") << QVariant(9.99) << true;
        // The limit itself is not low: 9.99 is red, 10.0 is not. An unknown percentage gives no
        // warning.
        QTest::newRow("10.0") << QVariant(10.0) << false;
        QTest::newRow("none") << QVariant() << false;
        // The cell is coloured by the number and not by its text: 0.0 has no text but still counts
        // as below the limit.
        QTest::newRow("0.0, without text") << QVariant(0.0) << true;
    }
    void worker_free_disk_warning() {
        QFETCH(QVariant, disk_free_pct);
        QFETCH(bool, red);
        // The three states have different row colours (green, darkGray and gray), so the red must
        // win over each of them, and without a warning the cell must take the colour of its row.
        for (NodeState s : {NodeState::RUNNING, NodeState::STOPPING, NodeState::STOPPED}) {
            WorkerArgs a;
            a.state = s;
            a.disk_free_pct = disk_free_pct.isValid() ? std::optional<double>(disk_free_pct.toDouble()) : std::nullopt;
            using M = VNTCloudNodeTreeModel;
            M m({a.make()});
            const QString row = colour_of(m.data(m.index(0, M::COLUMN_INDEX_STATE), Qt::ForegroundRole));
            QCOMPARE(colour_of(m.data(m.index(0, M::COLUMN_INDEX_DISK_FREE_PERCENTAGE), Qt::ForegroundRole)),
                     red ? QColor("red").name() : row);
            // Only the percentage cell warns; the free disk size next to it keeps the colour of
            // the row.
            QCOMPARE(colour_of(m.data(m.index(0, M::COLUMN_INDEX_DISK_FREE), Qt::ForegroundRole)), row);
        }
    }

    void worker_model_cells() {
        WorkerArgs a;
        a.gpu = 0;
        WorkerArgs b;
        b.gpu = 1;
        b.workers = std::nullopt;
        b.instance_type = std::nullopt;
        using M = VNTCloudNodeTreeModel;
        const auto ea = a.make();
        M m({ea, b.make()});
        // No GPU shows as an empty text, not as 0 and not as no value. Other counts are handed out
        // as numbers, and an unknown count or type gives no value.
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_GPU_CORES), Qt::DisplayRole), QVariant(QString("")));
        QCOMPARE(m.data(m.index(1, M::COLUMN_INDEX_GPU_CORES), Qt::DisplayRole), QVariant(1));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_CPU_CORES), Qt::DisplayRole), QVariant(2));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_WORKERS), Qt::DisplayRole), QVariant(1));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_MAX_WORKERS), Qt::DisplayRole), QVariant(4));
        QVERIFY(!m.data(m.index(1, M::COLUMN_INDEX_WORKERS), Qt::DisplayRole).isValid());
        QVERIFY(!m.data(m.index(1, M::COLUMN_INDEX_TYPE), Qt::DisplayRole).isValid());
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_NAME), Qt::DisplayRole).toString(), QStringLiteral("w1"));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_TYPE), Qt::DisplayRole).toString(), QStringLiteral("m5.large"));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_INSTANCE_ID), Qt::DisplayRole).toString(), QStringLiteral("i-1"));
        // Column 15 is one past the last. It has no text or icon but still has the row's colour
        // and uuid, because those do not depend on the column.
        QVERIFY(!m.data(m.index(0, 15), Qt::DisplayRole).isValid());
        QVERIFY(!m.data(m.index(0, 15), Qt::DecorationRole).isValid());
        QVERIFY(m.data(m.index(0, 15), Qt::ForegroundRole).isValid());
        for (int c = 0; c < 16; ++c) QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(), ea->uuid);
        QVERIFY(!m.data(m.index(0, 0), Qt::ToolTipRole).isValid());
        QVERIFY(!m.data(m.index(0, 0)).isValid());
        for (int role : {int(Qt::DisplayRole), int(Qt::WhatsThisRole), int(Qt::DecorationRole), int(Qt::ForegroundRole)})
            QVERIFY(!m.data(QModelIndex(), role).isValid());
        QCOMPARE(*m.find_by_uuid(ea->uuid), m.index(0, 0));

        const QStringList headers{"Status",     "Ready?",    "Name",        "Type",      "vCPU",
                                  "GPU",        "Total Memory", "Free Memory", "Free Mem %", "Total Disk",
                                  "Free Disk",  "Free Disk %",  "Processes",   "Max Processes", "Instance Id"};
        QCOMPARE(m.columnCount(), M::COLUMN_COUNT);
        for (int c = 0; c < 15; ++c) QCOMPARE(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        QVERIFY(!m.headerData(15, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(-1, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

        M empty({});
        QCOMPARE(empty.rowCount(), 0);
        QCOMPARE(empty.columnCount(), 15);
        QCOMPARE(empty.headerData(14, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Instance Id"));
    }

    // ---- file transfer tree ----

    void transfer_progress_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("increments");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<bool>("complete");
        // The expected value has sixteen digits because the result is compared exactly. A third,
        // rounded and then multiplied by 100, gives 33.33333333333333; 100 divided by 3 would end
        // in 36.
        QTest::newRow("one of three bytes") << qint64(3) << QList<qint64>{1} << 33.33333333333333 << false;
        QTest::newRow("two packages") << qint64(200) << QList<qint64>{100, 50} << 75.0 << false;
        QTest::newRow("one byte short") << qint64(200) << QList<qint64>{199} << 99.5 << false;
        QTest::newRow("exactly all") << qint64(200) << QList<qint64>{150, 50} << 100.0 << true;
        // The percentage is not cut off at 100: 300 of 200 bytes read 150, and the file counts as
        // complete.
        QTest::newRow("more than the file") << qint64(200) << QList<qint64>{300} << 150.0 << true;
        // A file of size 0 is complete from the start; its percentage is 100 and not the result of
        // a division by zero.
        QTest::newRow("empty file before any byte") << qint64(0) << QList<qint64>{} << 100.0 << true;
    }
    void transfer_progress() {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, increments);
        QFETCH(double, percentage);
        QFETCH(bool, complete);
        const auto e = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/f.csv"), size, 0.0);
        const auto done = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/g.csv"), 10, 0.0);
        // The second file is complete beforehand, so whether the model reports completion depends
        // on the first file only.
        done->completed_size = 10;
        VNTFileTransferTreeModel m({e, done});
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);
        for (qint64 n : increments) m.increment_completed_size(QStringLiteral("/d/f.csv"), n);
        // Each increment that finds its file sends one modelReset. This differs from reset_data(),
        // which only announces changed cells.
        QCOMPARE(reset.count(), increments.size());
        // Exactly: divided first, then multiplied.
        QVERIFY2(e->completed_percentage() == percentage, qPrintable(QString::number(e->completed_percentage(), 'g', 17)));
        const QVariant shown = m.data(m.index(0, VNTFileTransferTreeModel::COLUMN_INDEX_COMPLETED_PERCENTAGE),
                                      Qt::DisplayRole);
        QCOMPARE(shown.typeId(), int(QMetaType::Double));
        // Compared with ==, because QCOMPARE allows doubles a small difference and would hide the
        // order of the calculation.
        QVERIFY(shown.toDouble() == percentage);
        QCOMPARE(m.all_completed(), complete);

        m.reset_file_transfer_rates();
        QCOMPARE(e->completed_size, 0);
        QCOMPARE(done->completed_size, 0);
        // The second file is back at 0 of 10 bytes, so the transfer is not complete, even in the
        // run where the first file is empty.
        QVERIFY(!m.all_completed());
        // The empty file remains at 100 percent after the reset, since there is nothing left to
        // transfer in it.
        QCOMPARE(e->completed_percentage() == 100.0, size == 0);
    }

    void transfer_lookup_and_sub_elements() {
        const auto child = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/sub/c.csv"), 10, 0.0);
        const auto dir = std::make_shared<VNTFileTransferTreeElement>(
            QStringLiteral("/d/sub"), 0, 0.0, std::vector<VNTFileTransferTreeElementPtr>{child});
        // Two rows with the same path. The lookup gives the first one, so bytes reported for this
        // path are counted there and not in the second.
        const auto twin1 = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/t.csv"), 10, 0.0);
        const auto twin2 = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/t.csv"), 10, 0.0);
        VNTFileTransferTreeModel m({dir, twin1, twin2});
        QSignalSpy reset(&m, &QAbstractItemModel::modelReset);

        // The path has to match completely and by case: a slash too many, another case, a missing
        // ending and a missing first slash are each a miss.
        for (const QString& miss : {QStringLiteral("/d/t.csv/"), QStringLiteral("/D/t.csv"), QStringLiteral("/d/t"),
                                    QStringLiteral("d/t.csv")}) {
            QVERIFY(!m.find_by_file_path(miss).has_value());
            m.increment_completed_size(miss, 5);
        }
        // A path that is not found changes nothing and sends no signal, so a late report for an
        // unknown file does no harm to the view.
        QCOMPARE(reset.count(), 0);
        m.increment_completed_size(QStringLiteral("/d/t.csv"), 4);
        QCOMPARE(twin1->completed_size, 4);
        QCOMPARE(twin2->completed_size, 0);

        // The search is recursive; the reset and the completion test look at the top level only.
        m.increment_completed_size(QStringLiteral("/d/sub/c.csv"), 3);
        QCOMPARE(child->completed_size, 3);
        // The nested file is at 3 of 10 bytes, and still the model reports completion: it asks
        // only the top-level rows, and the folder has size 0 and so counts as complete.
        twin1->completed_size = twin2->completed_size = 10;
        QVERIFY(m.all_completed());
        m.reset_file_transfer_rates();
        // The reset did not reach the nested file. Top-level rows are set back to 0, while rows
        // below them keep their count.
        QCOMPARE(child->completed_size, 3);
        QCOMPARE(m.columnCount(m.index(0, 0, m.index(0, 0))), 4);
        // In this family the lookup text is the file path, not the uuid.
        QCOMPARE(m.data(m.index(0, 0, m.index(0, 0)), Qt::WhatsThisRole).toString(), QStringLiteral("/d/sub/c.csv"));

        VNTFileTransferTreeModel empty({});
        QVERIFY(!empty.find_by_file_path(QString()).has_value());
        empty.increment_completed_size(QString(), 1);
        // With no files there is nothing left to do, so an empty model counts as complete. The
        // increment before it finds no row and is ignored.
        QVERIFY(empty.all_completed());
    }

    void transfer_cells() {
        const auto e = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/f.csv"), 512, 0.0);
        const auto empty_file = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/d/e.csv"), 0, 0.0);
        VNTFileTransferTreeModel m({e, empty_file});
        using M = VNTFileTransferTreeModel;
        {
            // The block limits the zone to the elements and models made inside it, so the next
            // block can use another zone.
            ZoneScope zone("UTC");
            // A stamp of 0 is a real time here, the start of 1970, and not a sign for "unknown".
            const auto at_zero = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/z"), 1, 0.0);
            VNTFileTransferTreeModel mz({at_zero});
            QCOMPARE(mz.data(mz.index(0, M::COLUMN_INDEX_FILE_MODIFIED), Qt::DisplayRole).toString(),
                     QStringLiteral("1970-01-01  00:00:00 (UTC)"));
            // The stamp is in seconds with a fraction. The .75 is cut off and not rounded up, so
            // the text ends in 09.
            const auto stamp = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/s"), 1, 1709647629.75);
            VNTFileTransferTreeModel ms({stamp});
            QCOMPARE(ms.data(ms.index(0, M::COLUMN_INDEX_FILE_MODIFIED), Qt::DisplayRole).toString(),
                     QStringLiteral("2024-03-05  14:07:09 (UTC)"));
        }
        {
            ZoneScope zone("Europe/Berlin");
            // The same instant is one hour later on the Berlin clock, and the text names the zone,
            // "(CET)". Local stamps in the directory tree carry no such mark.
            const auto at_zero = std::make_shared<VNTFileTransferTreeElement>(QStringLiteral("/z"), 1, 0);
            VNTFileTransferTreeModel mz({at_zero});
            QCOMPARE(mz.data(mz.index(0, M::COLUMN_INDEX_FILE_MODIFIED), Qt::DisplayRole).toString(),
                     QStringLiteral("1970-01-01  01:00:00 (CET)"));
        }
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_FILE_PATH), Qt::DisplayRole).toString(), QStringLiteral("/d/f.csv"));
        QCOMPARE(m.data(m.index(0, M::COLUMN_INDEX_FILE_SIZE), Qt::DisplayRole).toString(), QStringLiteral("512 bytes"));
        // A size of 0 shows as an empty text, as in the directory tree, although the row beside it
        // says that the transfer is complete.
        QCOMPARE(m.data(m.index(1, M::COLUMN_INDEX_FILE_SIZE), Qt::DisplayRole).toString(), QString());
        QVERIFY(!m.data(m.index(0, 4), Qt::DisplayRole).isValid());
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(m.data(m.index(0, c), Qt::WhatsThisRole).toString(), QStringLiteral("/d/f.csv"));
            // These roles give no value in any column, so views fall back on their own colours and
            // show no icon or tool tip.
            for (int role : {int(Qt::DecorationRole), int(Qt::ForegroundRole), int(Qt::ToolTipRole), M::NO_ROLE})
                QVERIFY(!m.data(m.index(0, c), role).isValid());
        }
        QVERIFY(!m.data(QModelIndex(), Qt::DisplayRole).isValid());
        const QStringList headers{"File Path", "Size", "Last Modified", "Completed %"};
        for (int c = 0; c < 4; ++c) QCOMPARE(m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(), headers[c]);
        QVERIFY(!m.headerData(4, Qt::Horizontal, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
        QVERIFY(!m.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
        QCOMPARE(m.columnCount(), 4);
        QCOMPARE(m.columnCount(m.index(0, 0)), 4);
    }
};

// The test class is declared in this source file, so the code that moc generates for its Q_OBJECT
// macro has to be included after the class, as the last line does.
VNT_TEST_MAIN(TestTreeStore)
#include "test_tree_store.moc"
