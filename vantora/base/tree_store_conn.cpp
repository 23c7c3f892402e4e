// The explorer's connection tree: regions, their "New Worker" rows, folders of connection keys and
// defined connections, in one column.
#include "base/icon_store.h"
#include "base/tree_store_conn.h"
#include "vantoracore/cloud.h"
#include "vantoracore/defined_connections.h"
#include "vantoracore/errors.h"

#include <QHash>

using namespace vantoracore;

// DIRECTORY leaves the switch for the final return, so a value outside the enumeration also reads
// as "DIRECTORY". With no default label, compilers can warn when a new enumerator has no case.
QString explore_conn_tree_element_type_name(ExploreConnTreeElementType type) {
    switch (type) {
        case ExploreConnTreeElementType::NON_WORKER_CONNECTION: return QStringLiteral("NON_WORKER_CONNECTION");
        case ExploreConnTreeElementType::WORKER_CONNECTION: return QStringLiteral("WORKER_CONNECTION");
        case ExploreConnTreeElementType::REGION: return QStringLiteral("REGION");
        case ExploreConnTreeElementType::LAUNCH_NEW: return QStringLiteral("LAUNCH_NEW");
        case ExploreConnTreeElementType::DIRECTORY: break;
    }
    return QStringLiteral("DIRECTORY");
}

ExploreConnTreeElement::ExploreConnTreeElement(std::optional<QString> name_, std::shared_ptr<const CloudRegion> region_,
                                               ExploreConnTreeElementType element_type_, std::optional<QString> uuid_,
                                               std::optional<QString> node_instance_id_,
                                               std::vector<std::shared_ptr<ExploreConnTreeElement>> sub_elements_,
                                               std::optional<QIcon> icon_, bool disabled_)
    : TreeElement(std::move(uuid_), disabled_),
      name(std::move(name_)),
      region(std::move(region_)),
      element_type(element_type_),
      node_instance_id(std::move(node_instance_id_)),
      sub_elements(std::move(sub_elements_)),
      icon(std::move(icon_)) {
    // Runs after the members are set, because it asks the element about itself. Only an absent id
    // is refused; an empty text passes, so callers have to turn empty into absent themselves.
    if (is_worker_connection() && !node_instance_id)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("node_instance_id must be provided for worker connection"));
}

namespace {

// An icon without a picture becomes "absent", so data() returns no decoration for the row instead
// of a blank icon.
std::optional<QIcon> icon_or_none(const QIcon& icon) {
    if (icon.isNull()) return std::nullopt;
    return icon;
}

// The icon of a connection kind, looked up once per kind: the explorer rebuilds its whole tree at every
// finished listing, and decoding the picture per row cost more than the rest of the tree together. Kind
// pictures are the same in both themes, so the kept icons never go stale. GUI thread only.
std::optional<QIcon> conn_type_icon(VNTConn kind) {
    static QHash<int, std::optional<QIcon>> known;
    const auto it = known.constFind(static_cast<int>(kind));
    // A kind without a picture is stored too, as an empty optional, so it counts as known and is
    // not looked up again.
    if (it != known.constEnd()) return *it;
    const std::optional<QIcon> icon = icon_or_none(icons_glbl().get_icon_by_conn_type(kind));
    known.insert(static_cast<int>(kind), icon);
    return icon;
}

}  // namespace

// The uuid is a fixed text, so these rows share it across regions: find_by_uuid stops at the first
// one, and only the region tells them apart.
ExploreConnTreeElementPtr ExploreConnTreeElement::create_launch_new_element(std::shared_ptr<const CloudRegion> region) {
    return std::make_shared<ExploreConnTreeElement>(QStringLiteral("New Worker"), std::move(region),
                                                    ExploreConnTreeElementType::LAUNCH_NEW, QStringLiteral("LAUNCH_NEW"),
                                                    std::nullopt, std::vector<ExploreConnTreeElementPtr>{},
                                                    icons_glbl().launch_icon());
}

// No uuid is passed, so each call draws a new random one and a region row cannot be found by its
// old uuid after a rebuild. The sub_elements list starts empty and has to be filled before the
// model is built, since a node reads it once, in its constructor.
ExploreConnTreeElementPtr ExploreConnTreeElement::create_region_element(std::shared_ptr<const CloudRegion> region) {
    // Name and icon are read before the region is moved into the element. Without a region the
    // name is present but empty.
    const QString long_name = region ? region->long_name : QString();
    std::optional<QIcon> icon = icon_or_none(icons_glbl().get_icon_by_region(region.get()));
    return std::make_shared<ExploreConnTreeElement>(long_name, std::move(region), ExploreConnTreeElementType::REGION,
                                                    std::nullopt, std::nullopt,
                                                    std::vector<ExploreConnTreeElementPtr>{}, std::move(icon));
}

ExploreConnTreeElementPtr ExploreConnTreeElement::create_from_defined_connection(const std::optional<QString>& name,
                                                                                 const DefinedConnection& conn) {
    ExploreConnTreeElementType type = ExploreConnTreeElementType::NON_WORKER_CONNECTION;
    bool disabled = false;
    if (conn.is_worker_node) {
        type = ExploreConnTreeElementType::WORKER_CONNECTION;
        // Readiness counts for worker nodes only: a worker that is not ready gives a disabled row,
        // while another connection stays enabled whatever its ready field says.
        disabled = !conn.ready;
    }
    // A connection record keeps "no value" as an empty text.
    std::optional<QString> uuid;
    // TreeElement keeps any given text, the empty one included, so an empty uuid is left absent
    // here and the row gets a random one.
    if (!conn.uuid.isEmpty()) uuid = conn.uuid;
    std::optional<QString> node_instance_id;
    // The constructor refuses a worker connection without this id, so a worker record with an
    // empty one makes the call throw a ValueError instead of giving a row.
    if (!conn.node_instance_id.isEmpty()) node_instance_id = conn.node_instance_id;
    std::optional<QIcon> icon;
    // A record without conn_conf has no kind to look up and gets no icon.
    if (conn.conn_conf) icon = conn_type_icon(conn.conn_conf->conn_type);
    return std::make_shared<ExploreConnTreeElement>(name, conn.region, type, std::move(uuid), std::move(node_instance_id),
                                                    std::vector<ExploreConnTreeElementPtr>{}, std::move(icon), disabled);
}

// The base constructor builds the whole node tree before icons is set. A _get_root_nodes override
// in this class would not be reached from there.
ExploreConnTreeModel::ExploreConnTreeModel(std::vector<ExploreConnTreeElementPtr> root_elements_)
    : TreeFamilyModel(std::move(root_elements_)), icons(&icons_glbl()) {}

int ExploreConnTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

QVariant ExploreConnTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* node = get_node(index);
    if (!node || !node->ref) return {};
    // The cast is unchecked; it rests on the family's nodes being built from this element type and
    // on _takes refusing other kinds.
    const auto* e = static_cast<const ExploreConnTreeElement*>(node->ref.get());
    switch (role) {
        case Qt::DisplayRole:
            if (index.column() == COLUMN_INDEX_NAME && e->name) return *e->name;
            return {};
        // Answers for every column, and find_by_uuid depends on it: without this case the search
        // would have no text to compare.
        case Qt::WhatsThisRole: return e->uuid;
        case Qt::DecorationRole:
            if (index.column() == COLUMN_INDEX_NAME && e->icon) return *e->icon;
            return {};
        default: return {};
    }
}

QVariant ExploreConnTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Sections are counted separately per orientation, so without that test a vertical header
    // would show the column title at the row of the same number.
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section == COLUMN_INDEX_NAME)
        return HEADER_COLUMN_NAME_TEXT;
    return {};
}
