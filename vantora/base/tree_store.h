#pragma once
// The tree layer under every tree the application shows: a row record (TreeElement), a node that places
// one record in the tree (TreeNode), an item model over the nodes (TreeModel) and a tree view that drops
// mouse presses on disabled rows (VNTTreeView).
//
// Ownership: elements are shared (std::shared_ptr) between the caller that built them, their parent's
// sub_elements and the nodes; a node owns its children, `parent` is a back pointer, the model owns the
// roots. Every index the model hands out carries the row's TreeNode as its internal pointer, the same node
// for every column. Everything here runs on the GUI thread and takes no lock.
//
// Content hashes (content_hash) compare models within one run of the application only; they are never
// stored or sent.
#include <QAbstractItemModel>
#include <QModelIndex>
#include <QString>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QVariant>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace vantoracore {
class Logger;
}

// The record behind one row. Families derive their own element with the row's fields and a
// `sub_elements` list of their own kind.
class TreeElement {
public:
    // No uuid: a fresh random (version 4) UUID text. Any text given, the empty one included, is kept as is.
    explicit TreeElement(std::optional<QString> uuid = std::nullopt, bool disabled = false);
    virtual ~TreeElement() = default;

    QString uuid;
    bool disabled = false;  // an inert row: neither enabled nor selectable, and the view drops presses on it

    // Identity unless a family hashes its content.
    virtual std::size_t content_hash() const;
};
using TreeElementPtr = std::shared_ptr<TreeElement>;

// Places one element in the tree. Abstract: each family's node creates children of its own class.
class TreeNode {
public:
    TreeNode(TreeElementPtr ref, TreeNode* parent, int row);
    virtual ~TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    TreeElementPtr ref;
    TreeNode* parent = nullptr;  // null for a root
    int row = 0;                 // position under parent (or among the roots)
    std::vector<std::unique_ptr<TreeNode>> sub_nodes;

    // One new node per entry of the element's sub_elements, in order.
    virtual std::vector<std::unique_ptr<TreeNode>> _get_children() = 0;
    // Appends a node for `item` at the end of sub_nodes; the element's sub_elements stay as they are.
    // An element of another family is refused with a TypeError.
    virtual void add_child(TreeElementPtr item) = 0;
    // Whether add_child takes `item`: the model asks before it announces a change.
    virtual bool _takes(const TreeElementPtr& item) const = 0;

    // The element's content hash; the node's identity without an element.
    virtual std::size_t content_hash() const;
};

// TypeError for an element of another family given to a node.
[[noreturn]] void throw_wrong_kind();

// The node of one family: the four families differ only in the element kind and so in the class of the
// nodes they create. Children are built last in the constructor, so a node is complete (with its whole
// sub-tree) when constructed.
template <class Element>
class TreeFamilyNode : public TreeNode {
public:
    using element_type = Element;

    TreeFamilyNode(std::shared_ptr<Element> ref_, TreeNode* parent_, int row_)
        : TreeNode(std::move(ref_), parent_, row_) {
        sub_nodes = _get_children();
    }

    Element* element() const { return static_cast<Element*>(ref.get()); }

    std::vector<std::unique_ptr<TreeNode>> _get_children() override {
        std::vector<std::unique_ptr<TreeNode>> out;
        const Element* e = element();
        if (!e) return out;
        out.reserve(e->sub_elements.size());
        for (std::size_t i = 0; i < e->sub_elements.size(); ++i)
            out.push_back(std::make_unique<TreeFamilyNode>(e->sub_elements[i], this, static_cast<int>(i)));
        return out;
    }

    void add_child(TreeElementPtr item) override {
        if (!_takes(item)) throw_wrong_kind();
        add_child(std::static_pointer_cast<Element>(std::move(item)));
    }
    void add_child(std::shared_ptr<Element> item) {
        const int r = static_cast<int>(sub_nodes.size());
        sub_nodes.push_back(std::make_unique<TreeFamilyNode>(std::move(item), this, r));
    }
    bool _takes(const TreeElementPtr& item) const override {
        return item && dynamic_cast<const Element*>(item.get()) != nullptr;
    }
};

// The item model of every tree. Families supply the roots, the column count, the cell data and the
// header titles. data()/headerData() of the families never throw.
class TreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    ~TreeModel() override;

    // The default role of the families' data() and headerData(): a call without a role gives no value.
    static constexpr int NO_ROLE = -1;

    std::vector<std::unique_ptr<TreeNode>> rootNodes;
    vantoracore::Logger* logger = nullptr;

    // The node an index carries; null for an index that carries none.
    static TreeNode* get_node(const QModelIndex& index);

    // Past the end under a parent, the last child answers; at the root level past the end, a negative row
    // or column: an invalid index.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    // The parent row at column 0, whatever the child's column; invalid for a root.
    QModelIndex parent(const QModelIndex& child) const override;
    // Every column of a row reports the row's children.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;

    // Editing. An invalid index changes nothing and announces nothing. An element of another family is
    // refused with a TypeError before anything is announced.
    void add_child(const QModelIndex& index, TreeElementPtr child);
    // Replaces the node's children: a removal of the old rows (when there are any), then an insertion of
    // the new ones. No model reset, so expanded folders elsewhere stay expanded.
    void refresh_children(const QModelIndex& index, const std::vector<TreeElementPtr>& children);
    template <class E>
    void refresh_children(const QModelIndex& index, const std::vector<std::shared_ptr<E>>& children) {
        refresh_children(index, std::vector<TreeElementPtr>(children.begin(), children.end()));
    }
    // Takes the node and its sub-tree out of the tree and releases them; the later siblings move up a row.
    void delete_node(const QModelIndex& index);

    // The first row (depth first) whose WhatsThisRole text starts with `uuid`, ignoring case; absent and
    // empty both match the first row. None when no row matches or the model has no rows.
    std::optional<QModelIndex> find_by_uuid(const std::optional<QString>& uuid) const;
    // Views read every shown value again (dataChanged with two invalid indexes).
    void reset_data();

    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Over the root nodes' content hashes, in order; the model's identity without roots.
    std::size_t content_hash() const;

protected:
    TreeModel();
    // One node of the family's class per root element, in order. Called once, by build_root_nodes().
    virtual std::vector<std::unique_ptr<TreeNode>> _get_root_nodes() = 0;
    // The family's constructor calls it once it has stored its root elements.
    void build_root_nodes() { rootNodes = _get_root_nodes(); }
};

// The model of one family: stores the root elements, then builds the roots.
template <class Element>
class TreeFamilyModel : public TreeModel {
public:
    using Node = TreeFamilyNode<Element>;

    std::vector<std::shared_ptr<Element>> root_elements;

protected:
    explicit TreeFamilyModel(std::vector<std::shared_ptr<Element>> root_elements_)
        : root_elements(std::move(root_elements_)) {
        build_root_nodes();
    }

    std::vector<std::unique_ptr<TreeNode>> _get_root_nodes() override {
        std::vector<std::unique_ptr<TreeNode>> out;
        out.reserve(root_elements.size());
        for (std::size_t i = 0; i < root_elements.size(); ++i)
            out.push_back(std::make_unique<Node>(root_elements[i], nullptr, static_cast<int>(i)));
        return out;
    }
};

// Reports an event as not handled on every row that has any flag besides Qt::ItemIsEnabled, so rows of the
// tree models (selectable when enabled) never start an editor; other rows get the standard handling.
class DisabledElementsAreNotClickableDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
};

// A tree view for the tree models: a mouse press (any button) on a disabled row is dropped, so it neither
// selects the row nor makes it current nor emits clicked. Context-menu requests are not touched.
class VNTTreeView : public QTreeView {
    Q_OBJECT
public:
    explicit VNTTreeView(QWidget* parent = nullptr);
    ~VNTTreeView() override;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    // Parentless, installed for the whole view and released with it.
    std::unique_ptr<DisabledElementsAreNotClickableDelegate> m_delegate;
};

