#pragma once
// The explorer's connection tree: regions, their "New Worker" rows, folders of connection keys and defined
// connections, shown in one column.
#include "base/tree_store.h"

#include <QIcon>

namespace vantoracore {
struct CloudRegion;
struct DefinedConnection;
}  // namespace vantoracore

// Row kinds of the explorer's connection tree; the text form is the member's name.
enum class ExploreConnTreeElementType { NON_WORKER_CONNECTION, WORKER_CONNECTION, REGION, LAUNCH_NEW, DIRECTORY };
QString explore_conn_tree_element_type_name(ExploreConnTreeElementType type);

// A region, its "New Worker" row, a folder of connection keys or a defined connection.
class ExploreConnTreeElement : public TreeElement {
public:
    // A worker connection without node_instance_id is refused with a ValueError.
    ExploreConnTreeElement(std::optional<QString> name, std::shared_ptr<const vantoracore::CloudRegion> region,
                           ExploreConnTreeElementType element_type, std::optional<QString> uuid = std::nullopt,
                           std::optional<QString> node_instance_id = std::nullopt,
                           std::vector<std::shared_ptr<ExploreConnTreeElement>> sub_elements = {},
                           std::optional<QIcon> icon = std::nullopt, bool disabled = false);

    std::optional<QString> name;
    std::shared_ptr<const vantoracore::CloudRegion> region;
    ExploreConnTreeElementType element_type;
    std::optional<QString> node_instance_id;
    std::vector<std::shared_ptr<ExploreConnTreeElement>> sub_elements;
    std::optional<QIcon> icon;

    bool is_connection() const { return is_worker_connection() || is_non_worker_connection(); }
    bool is_non_worker_connection() const { return element_type == ExploreConnTreeElementType::NON_WORKER_CONNECTION; }
    bool is_worker_connection() const { return element_type == ExploreConnTreeElementType::WORKER_CONNECTION; }
    bool is_launch_new() const { return element_type == ExploreConnTreeElementType::LAUNCH_NEW; }
    bool is_region() const { return element_type == ExploreConnTreeElementType::REGION; }

    // "New Worker", uuid "LAUNCH_NEW" for every such row, with the launch icon.
    static std::shared_ptr<ExploreConnTreeElement> create_launch_new_element(
        std::shared_ptr<const vantoracore::CloudRegion> region);
    // The region's long name, a fresh uuid, the region's icon; the caller appends the children.
    static std::shared_ptr<ExploreConnTreeElement> create_region_element(
        std::shared_ptr<const vantoracore::CloudRegion> region);
    // A worker connection (disabled unless ready) or another connection, with the uuid of the connection
    // (a fresh one when it has none) and the icon of its kind. A worker connection without an instance id
    // is refused with a ValueError.
    static std::shared_ptr<ExploreConnTreeElement> create_from_defined_connection(
        const std::optional<QString>& name, const vantoracore::DefinedConnection& conn);
};
using ExploreConnTreeElementPtr = std::shared_ptr<ExploreConnTreeElement>;
using ExploreConnTreeNode = TreeFamilyNode<ExploreConnTreeElement>;

class IconManager;

// One column: the name with the row's icon; WhatsThisRole the uuid, which find_by_uuid searches.
class ExploreConnTreeModel : public TreeFamilyModel<ExploreConnTreeElement> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 1;
    static constexpr int COLUMN_INDEX_NAME = 0;
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Connections");

    explicit ExploreConnTreeModel(std::vector<ExploreConnTreeElementPtr> root_elements_);

    IconManager* icons = nullptr;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = NO_ROLE) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = NO_ROLE) const override;
};
