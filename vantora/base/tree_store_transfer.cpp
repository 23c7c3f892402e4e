/*
 * Keeps the rows of a file transfer and their progress, and serves them to Qt views. Each row
 * formats its size once at construction, while its percentage is worked out from the byte counts
 * at every request. A progress report names a file by path: the model finds the row through the
 * WhatsThisRole text that data() returns, adds the bytes to its element and resets itself so views
 * read the figures again. The path search descends into nested rows, but clearing progress and
 * testing for completion look at top-level elements only.
 */
#include "base/tree_store_transfer.h"

#include "base/shared.h"

#include <QLocale>
#include <cmath>

// The epoch is floored to whole milliseconds, so 1.2345 s becomes 1234 ms and a time before 1970
// such as -0.0005 s becomes -1 ms; a bare cast would cut that one to 0.
VNTFileTransferTreeElement::VNTFileTransferTreeElement(QString file_path_, qint64 file_size_, double file_epoch_,
                                                       std::vector<VNTFileTransferTreeElementPtr> sub_elements_)
    : TreeElement(),
      file_path(std::move(file_path_)),
      file_size(file_size_),
      file_epoch(file_epoch_),
      sub_elements(std::move(sub_elements_)),
      date_modified(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(file_epoch_ * 1000.0)),
                                                   Qt::LocalTime)) {
    if (file_size != 0) file_size_text = TextUtil::bytes_to_text(file_size);
}

// 50 of 200 bytes gives 25.0. The early return avoids a division by zero and keeps empty files
// from holding up all_completed().
double VNTFileTransferTreeElement::completed_percentage() const {
    if (file_size <= 0) return 100.0;
    return static_cast<double>(completed_size) / static_cast<double>(file_size) * 100.0;
}

VNTFileTransferTreeModel::VNTFileTransferTreeModel(std::vector<VNTFileTransferTreeElementPtr> root_elements_)
    : TreeFamilyModel(std::move(root_elements_)) {}

int VNTFileTransferTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

QVariant VNTFileTransferTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* node = get_node(index);
    if (!node || !node->ref) return {};
    // The unchecked cast relies on every row of this model holding a VNTFileTransferTreeElement.
    const auto& e = *static_cast<const VNTFileTransferTreeElement*>(node->ref.get());
    if (role == Qt::WhatsThisRole) return e.file_path;
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case COLUMN_INDEX_FILE_PATH: return e.file_path;
        case COLUMN_INDEX_FILE_SIZE: return e.file_size_text;
        case COLUMN_INDEX_FILE_MODIFIED:
            // The local zone's abbreviation, as the machine names it.
            return QLocale::c().toString(e.date_modified, QStringLiteral("yyyy-MM-dd  HH:mm:ss")) +
                   QStringLiteral(" (") + e.date_modified.timeZoneAbbreviation() + QLatin1Char(')');
        case COLUMN_INDEX_COMPLETED_PERCENTAGE: return e.completed_percentage();
        default: return {};
    }
}

QVariant VNTFileTransferTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case COLUMN_INDEX_FILE_PATH: return HEADER_COLUMN_FILE_PATH;
        case COLUMN_INDEX_FILE_SIZE: return HEADER_COLUMN_FILE_SIZE;
        case COLUMN_INDEX_FILE_MODIFIED: return HEADER_COLUMN_FILE_MODIFIED;
        case COLUMN_INDEX_COMPLETED_PERCENTAGE: return HEADER_COLUMN_COMPLETED_PERCENTAGE;
        default: return {};
    }
}

// match() starts at the first row, so an empty model has to return before index(0, 0) is used.
std::optional<QModelIndex> VNTFileTransferTreeModel::find_by_file_path(const QString& file_path) const {
    if (rootNodes.empty()) return std::nullopt;
    const QModelIndexList hits =
        match(index(0, 0), Qt::WhatsThisRole, file_path, 1, Qt::MatchRecursive | Qt::MatchExactly);
    if (hits.isEmpty()) return std::nullopt;
    return hits.first();
}

void VNTFileTransferTreeModel::increment_completed_size(const QString& file_path, qint64 transferred_size) {
    const std::optional<QModelIndex> ix = find_by_file_path(file_path);
    if (!ix) return;
    // The node is fetched before the reset starts, because a reset invalidates the index.
    TreeNode* node = get_node(*ix);
    Q_ASSERT(dynamic_cast<VNTFileTransferTreeNode*>(node));
    beginResetModel();
    static_cast<VNTFileTransferTreeElement*>(node->ref.get())->increment_completed_size(transferred_size);
    endResetModel();
}

void VNTFileTransferTreeModel::reset_file_transfer_rates() {
    beginResetModel();
    for (const VNTFileTransferTreeElementPtr& e : root_elements) e->completed_size = 0;
    endResetModel();
}

bool VNTFileTransferTreeModel::all_completed() const {
    // An exact finish compares cleanly: equal byte counts divide to 1.0 and give exactly 100.0.
    for (const VNTFileTransferTreeElementPtr& e : root_elements)
        if (e->completed_percentage() < 100.0) return false;
    return true;
}
