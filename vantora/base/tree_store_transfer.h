#pragma once
// The file list of one transfer: path, size, modification time and completion per file. Progress reports
// (handed to the GUI thread by the transfer) add to a file's completed bytes; the model tells when every
// file is complete.
#include "base/tree_store.h"

#include <QDateTime>

class VNTFileTransferTreeElement : public TreeElement {
public:
    VNTFileTransferTreeElement(QString file_path, qint64 file_size, double file_epoch,
                               std::vector<std::shared_ptr<VNTFileTransferTreeElement>> sub_elements = {});

    QString file_path;  // also the row's identity text
    qint64 file_size = 0;
    double file_epoch = 0;  // seconds since 1970-01-01 00:00 UTC
    qint64 completed_size = 0;
    std::vector<std::shared_ptr<VNTFileTransferTreeElement>> sub_elements;
    QDateTime date_modified;  // file_epoch in local time
    QString file_size_text;   // empty for an empty file

    // completed / size × 100, in that order, neither rounded nor capped; 100 for a size of 0 or less.
    double completed_percentage() const;
    // No bound and no sign test: the sum may pass file_size.
    void increment_completed_size(qint64 transferred_size) { completed_size += transferred_size; }
};
using VNTFileTransferTreeElementPtr = std::shared_ptr<VNTFileTransferTreeElement>;
using VNTFileTransferTreeNode = TreeFamilyNode<VNTFileTransferTreeElement>;

class VNTFileTransferTreeModel : public TreeFamilyModel<VNTFileTransferTreeElement> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 4;
    static constexpr int COLUMN_INDEX_FILE_PATH = 0;
    static constexpr int COLUMN_INDEX_FILE_SIZE = 1;
    static constexpr int COLUMN_INDEX_FILE_MODIFIED = 2;
    static constexpr int COLUMN_INDEX_COMPLETED_PERCENTAGE = 3;
    static inline const QString HEADER_COLUMN_FILE_PATH = QStringLiteral("File Path");
    static inline const QString HEADER_COLUMN_FILE_SIZE = QStringLiteral("Size");
    static inline const QString HEADER_COLUMN_FILE_MODIFIED = QStringLiteral("Last Modified");
    static inline const QString HEADER_COLUMN_COMPLETED_PERCENTAGE = QStringLiteral("Completed %");

    explicit VNTFileTransferTreeModel(std::vector<VNTFileTransferTreeElementPtr> root_elements_);

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // WhatsThisRole: the file path, in every column. The completion column is a number (drawn as a bar).
    QVariant data(const QModelIndex& index, int role = NO_ROLE) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = NO_ROLE) const override;

    // The first row (depth first) whose path equals `file_path` exactly; none when no row has it.
    std::optional<QModelIndex> find_by_file_path(const QString& file_path) const;
    // Adds to that file's completed bytes inside a model reset; a path no row has is ignored.
    void increment_completed_size(const QString& file_path, qint64 transferred_size);
    // Every top-level file back to 0 bytes, inside a model reset; sub-elements are left alone.
    void reset_file_transfer_rates();
    // No top-level file below 100 percent (an empty model is complete).
    bool all_completed() const;
};
