/*
 * Maps a forest of owned nodes onto Qt's item model interface and keeps three things in step: the
 * node lists, the row number stored in each node, and the change notices Qt's views rely on. An
 * index carries a raw node pointer, so lookups go from index to node through get_node, and the way
 * up is rebuilt from stored rows instead of a search. Edits check their input first, then change
 * the lists between a begin and an end notice. The view reads the disabled mark straight from the
 * element behind the pressed row.
 */
#include "base/tree_store.h"

#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QHash>
#include <QMouseEvent>
#include <QRandomGenerator>

#include <cstring>

using namespace vantoracore;

// ---- elements and nodes ----

namespace {

// A random (version 4) uuid from the shared seeded generator: QUuid::createUuid asks the system source for every
// one, which dominates building the rows of a wide folder. Uniqueness within the run is all a row id needs.
QString new_row_uuid() {
    quint32 words[4];
    QRandomGenerator::global()->fillRange(words);
    unsigned char bytes[16];
    std::memcpy(bytes, words, sizeof bytes);
    // Version and variant bits overwrite random ones: a byte 6 of 0xC7 becomes 0x47 and a byte 8
    // of 0xF1 becomes 0xB1, which leaves 122 random bits.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    // QUuid's own text (lower-case hex, 8-4-4-4-12), written here: a wide folder makes one per row.
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    // 16 bytes give 32 digits and the loop adds 4 dashes, so all 36 uninitialized characters get
    // written. The length and the loop have to change together.
    QString text(36, Qt::Uninitialized);
    QChar* out = text.data();
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = QLatin1Char('-');
        *out++ = QChar(kHex[bytes[i] >> 4]);
        *out++ = QChar(kHex[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace

TreeElement::TreeElement(std::optional<QString> uuid_, bool disabled_)
    : uuid(uuid_ ? *uuid_ : new_row_uuid()), disabled(disabled_) {}

std::size_t TreeElement::content_hash() const { return qHash(static_cast<const void*>(this)); }

// Leaves sub_nodes empty: _get_children is pure virtual and cannot be dispatched to a family from
// this base constructor, so the family node fills the list in its own.
TreeNode::TreeNode(TreeElementPtr ref_, TreeNode* parent_, int row_)
    : ref(std::move(ref_)), parent(parent_), row(row_) {}

// Nodes rebuilt over the same shared element hash alike, so replacing only the nodes does not look
// like a change of content.
std::size_t TreeNode::content_hash() const {
    if (ref) return ref->content_hash();
    return qHash(static_cast<const void*>(this));
}

void throw_wrong_kind() {
    throw CoreError(ErrorKind::TypeError, QStringLiteral("A row of another kind of tree cannot be added here"));
}

// ---- model ----

TreeModel::TreeModel() : QAbstractItemModel(nullptr), logger(&log_manager_glbl().get_logger()) {}

TreeModel::~TreeModel() = default;

// The cast is unchecked, so the index must come from a TreeModel and its node must still exist; an
// index kept across a removal of its row must not be passed in.
TreeNode* TreeModel::get_node(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    return static_cast<TreeNode*>(index.internalPointer());
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0) return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(rootNodes.size())) return {};
        return createIndex(row, column, rootNodes[static_cast<std::size_t>(row)].get());
    }
    TreeNode* p = get_node(parent);
    if (!p) return {};
    const int n = static_cast<int>(p->sub_nodes.size());
    // With 3 children, a request for row 7 answers with row 2. With none, n - 1 is -1 and the next
    // test returns an invalid index.
    if (row >= n) row = n - 1;
    if (row < 0) return {};
    return createIndex(row, column, p->sub_nodes[static_cast<std::size_t>(row)].get());
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    TreeNode* node = get_node(child);
    if (!node || !node->parent) return {};
    // Relies on the stored row being the parent's real position in its list; a stale number would
    // send views to the wrong row.
    return createIndex(node->parent->row, 0, node->parent);
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) return static_cast<int>(rootNodes.size());
    TreeNode* node = get_node(parent);
    return node ? static_cast<int>(node->sub_nodes.size()) : 0;
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractItemModel::flags(index);
    if (!index.isValid()) return f;
    const TreeNode* node = get_node(index);
    // A node without an element keeps Qt's default flags, so its row stays enabled and selectable
    // and the case is only logged.
    if (!node || !node->ref) {
        logger->warning(QStringLiteral("Could not set tree item flag"));
        return f;
    }
    if (node->ref->disabled) {
        f &= ~Qt::ItemIsEnabled;
        f &= ~Qt::ItemIsSelectable;
    }
    return f;
}

void TreeModel::add_child(const QModelIndex& index, TreeElementPtr child) {
    TreeNode* node = get_node(index);
    if (!node) return;
    // Must come before beginInsertRows: an exception between the begin and end notices would leave
    // the views inside an unfinished insertion.
    if (!node->_takes(child)) throw_wrong_kind();
    // Children hang under column 0, whatever column the caller's index has.
    const QModelIndex p = createIndex(node->row, 0, node);
    // The node appends, so the new row number equals the present count: with 3 children both ends
    // of the announced range are 3.
    const int n = static_cast<int>(node->sub_nodes.size());
    beginInsertRows(p, n, n);
    node->add_child(std::move(child));
    endInsertRows();
}

void TreeModel::refresh_children(const QModelIndex& index, const std::vector<TreeElementPtr>& children) {
    TreeNode* node = get_node(index);
    if (!node) return;
    // The whole list is checked before the first removal, so one wrong element leaves the old
    // children in place.
    for (const TreeElementPtr& c : children)
        if (!node->_takes(c)) throw_wrong_kind();
    const QModelIndex p = createIndex(node->row, 0, node);
    const int old_count = static_cast<int>(node->sub_nodes.size());
    // Qt needs a range whose last row is not below its first, so an empty side is skipped.
    // Replacing 2 children by 3 announces the removal of 0 to 1, then the insertion of 0 to 2.
    if (old_count > 0) {
        beginRemoveRows(p, 0, old_count - 1);
        node->sub_nodes.clear();
        endRemoveRows();
    }
    if (!children.empty()) {
        beginInsertRows(p, 0, static_cast<int>(children.size()) - 1);
        for (const TreeElementPtr& c : children) node->add_child(c);
        endInsertRows();
    }
}

void TreeModel::delete_node(const QModelIndex& index) {
    TreeNode* node = get_node(index);
    if (!node) return;
    // Taken while the node is still linked, since parent() follows node->parent, which is cleared
    // below.
    const QModelIndex p = parent(index);
    std::vector<std::unique_ptr<TreeNode>>& list = node->parent ? node->parent->sub_nodes : rootNodes;
    // Searches by node pointer, so the row removed is the node's own even if the index carries an
    // outdated number. A node not in the list ends the call before any notice.
    std::size_t r = 0;
    while (r < list.size() && list[r].get() != node) ++r;
    if (r == list.size()) return;
    beginRemoveRows(p, static_cast<int>(r), static_cast<int>(r));
    // Holds the node until the function returns, so it and its sub-tree outlive endRemoveRows.
    // Only nodes go: the lists of elements they were built from are not touched.
    std::unique_ptr<TreeNode> taken = std::move(list[r]);
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(r));
    taken->parent = nullptr;
    // parent() reads stored rows: the later siblings move up with the list.
    for (std::size_t i = r; i < list.size(); ++i) list[i]->row = static_cast<int>(i);
    endRemoveRows();
}

std::optional<QModelIndex> TreeModel::find_by_uuid(const std::optional<QString>& uuid) const {
    if (rootNodes.empty()) return std::nullopt;
    // The check above makes index(0, 0) a valid starting point. The search reads rows through
    // data(), so a family that gives no WhatsThisRole text cannot be searched.
    const QModelIndexList hits = match(index(0, 0), Qt::WhatsThisRole, uuid.value_or(QString()), 1,
                                       Qt::MatchStartsWith | Qt::MatchRecursive);
    if (hits.isEmpty()) return std::nullopt;
    return hits.first();
}

void TreeModel::reset_data() { Q_EMIT dataChanged(QModelIndex(), QModelIndex()); }

std::size_t TreeModel::content_hash() const {
    if (rootNodes.empty()) return qHash(static_cast<const void*>(this));
    QString text;
    // Root order counts, because the texts are joined in sequence. Deeper nodes count only as far
    // as a root element's own hash covers them.
    for (const auto& node : rootNodes) text += QString::number(node->content_hash());
    return qHash(text);
}

// ---- view ----

bool DisabledElementsAreNotClickableDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                                          const QStyleOptionViewItem& option,
                                                          const QModelIndex& index) {
    if (index.flags() & ~Qt::ItemFlags(Qt::ItemIsEnabled)) return false;
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

VNTTreeView::VNTTreeView(QWidget* parent)
    : QTreeView(parent), m_delegate(std::make_unique<DisabledElementsAreNotClickableDelegate>()) {
    // setItemDelegate takes no ownership, so m_delegate has to keep the object alive while the
    // view uses it.
    setItemDelegate(m_delegate.get());
    // Nothing else is set here: each user makes its own view settings.
}

// Members are destroyed before the QTreeView base, so the delegate is detached first and the base
// does not keep a pointer to a deleted object.
VNTTreeView::~VNTTreeView() { setItemDelegate(nullptr); }

void VNTTreeView::mousePressEvent(QMouseEvent* event) {
    // A press on empty space gives an invalid index and falls through to the standard handling, as
    // does a row of a model that is not a TreeModel.
    const QModelIndex index = indexAt(event->position().toPoint());
    // Only the tree models put a TreeNode behind their indexes.
    if (index.isValid() && qobject_cast<const TreeModel*>(index.model())) {
        const TreeNode* node = TreeModel::get_node(index);
        if (node && node->ref && node->ref->disabled) return;
    }
    QTreeView::mousePressEvent(event);
}
