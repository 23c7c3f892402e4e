#pragma once
// The workers list: one row per worker of a region, a snapshot with its display texts made at
// construction, in fifteen columns coloured by the worker's state.
//
// The row's content hash covers the entries of to_dict() only: free memory and free disk are left out on
// purpose, so a change of those alone keeps the model on display (the workers tab replaces its model
// only when the hash differs).
#include "base/tree_store.h"
#include "vantoracore/cloud.h"
#include "vantoracore/step.h"

class IconManager;

// What the worker list and the worker configuration dialog show of a worker's capacity, from one rule: the
// worker's own figures, its type's where the worker has not reported yet (a new worker), the free share
// against the total shown, and no live figure for a worker that is not running.
struct NodeCapacity {
    std::optional<double> cpu_cores, gpu_cores, total_mem_gb, free_mem_gb, free_mem_percentage, disk_free_percentage;
    std::optional<qint64> disk_total, disk_free;
    std::optional<int> workers, max_workers;  // workers: the sessions running on it
};
NodeCapacity node_capacity(const vantoracore::CloudNode& node);

class VNTCloudNodeTreeElement : public TreeElement {
public:
    // Never disabled, always a fresh uuid: a worker is recognised across refreshes by its instance_id.
    VNTCloudNodeTreeElement(vantoracore::NodeState state, bool ready, std::optional<QString> name,
                            std::optional<QString> instance_id, std::optional<QString> instance_type, double cpu_cores,
                            int gpu_cores, std::optional<double> total_memory_gb = std::nullopt,
                            std::optional<double> free_memory_gb = std::nullopt,
                            std::optional<double> free_memory_percentage = std::nullopt,
                            std::optional<qint64> disk_total = std::nullopt,
                            std::optional<qint64> disk_free = std::nullopt,
                            std::optional<double> disk_free_percentage = std::nullopt,
                            std::optional<int> workers = std::nullopt, std::optional<int> max_workers = std::nullopt,
                            std::vector<std::shared_ptr<VNTCloudNodeTreeElement>> sub_elements = {});

    vantoracore::NodeState state;
    bool ready = false;
    std::optional<QString> name, instance_id, instance_type;
    // A worker may have a share of a CPU (0.5 on a cluster).
    double cpu_cores = 0;
    int gpu_cores = 0;
    std::optional<double> total_mem_gb, free_mem_gb, free_mem_percentage;
    std::optional<qint64> disk_total, disk_free;
    std::optional<double> disk_free_percentage;
    std::optional<int> workers, max_workers;
    std::vector<std::shared_ptr<VNTCloudNodeTreeElement>> sub_elements;

    // "Ready!", "Waiting.." (running, not ready yet) or "".
    QString ready_text;
    // None means no text at all (an empty cell).
    std::optional<QString> total_mem_text, free_mem_text, free_memory_percentage_text, disk_total_text,
        disk_free_text, disk_free_percentage_text;

    // Eleven entries in a fixed order: state (the member's name), ready, name, instance_type, cpu_cores,
    // gpu_cores, total_mem_gb, disk_total, workers, max_workers, instance_id. An absent value is an invalid
    // QVariant.
    vantoracore::VariantOrderedMap to_dict() const;
    std::size_t content_hash() const override;
};
using VNTCloudNodeTreeElementPtr = std::shared_ptr<VNTCloudNodeTreeElement>;
using VNTCloudNodeTreeNode = TreeFamilyNode<VNTCloudNodeTreeElement>;

class VNTCloudNodeTreeModel : public TreeFamilyModel<VNTCloudNodeTreeElement> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 15;
    static constexpr int COLUMN_INDEX_STATE = 0;
    static constexpr int COLUMN_INDEX_READY = 1;
    static constexpr int COLUMN_INDEX_NAME = 2;
    static constexpr int COLUMN_INDEX_TYPE = 3;
    static constexpr int COLUMN_INDEX_CPU_CORES = 4;
    static constexpr int COLUMN_INDEX_GPU_CORES = 5;
    static constexpr int COLUMN_INDEX_TOTAL_MEM = 6;
    static constexpr int COLUMN_INDEX_FREE_MEM = 7;
    static constexpr int COLUMN_INDEX_FREE_MEM_PERCENTAGE = 8;
    static constexpr int COLUMN_INDEX_DISK_TOTAL = 9;
    static constexpr int COLUMN_INDEX_DISK_FREE = 10;
    static constexpr int COLUMN_INDEX_DISK_FREE_PERCENTAGE = 11;
    static constexpr int COLUMN_INDEX_WORKERS = 12;
    static constexpr int COLUMN_INDEX_MAX_WORKERS = 13;
    static constexpr int COLUMN_INDEX_INSTANCE_ID = 14;
    static inline const QString HEADER_COLUMN_STATE_TEXT = QStringLiteral("Status");
    static inline const QString HEADER_COLUMN_READY_TEXT = QStringLiteral("Ready?");
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Name");
    static inline const QString HEADER_COLUMN_TYPE_TEXT = QStringLiteral("Type");
    static inline const QString HEADER_COLUMN_CPU_CORES_TEXT = QStringLiteral("vCPU");
    static inline const QString HEADER_COLUMN_GPU_CORES_TEXT = QStringLiteral("GPU");
    static inline const QString HEADER_COLUMN_TOTAL_MEM_TEXT = QStringLiteral("Total Memory");
    static inline const QString HEADER_COLUMN_FREE_MEM_TEXT = QStringLiteral("Free Memory");
    static inline const QString HEADER_COLUMN_FREE_MEM_PERCENTAGE_TEXT = QStringLiteral("Free Mem %");
    static inline const QString HEADER_COLUMN_DISK_TOTAL_TEXT = QStringLiteral("Total Disk");
    static inline const QString HEADER_COLUMN_DISK_FREE_TEXT = QStringLiteral("Free Disk");
    static inline const QString HEADER_COLUMN_DISK_FREE_PERCENTAGE_TEXT = QStringLiteral("Free Disk %");
    static inline const QString HEADER_COLUMN_WORKERS_TEXT = QStringLiteral("Processes");
    static inline const QString HEADER_COLUMN_MAX_WORKERS_TEXT = QStringLiteral("Max Processes");
    static inline const QString HEADER_COLUMN_INSTANCE_ID_TEXT = QStringLiteral("Instance Id");

    explicit VNTCloudNodeTreeModel(std::vector<VNTCloudNodeTreeElementPtr> root_elements_);

    IconManager* icons = nullptr;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // Texts are the row's own; numbers go out as numbers. ForegroundRole: the state's colour, and red on
    // "Free Disk %" below 10.0.
    QVariant data(const QModelIndex& index, int role = NO_ROLE) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = NO_ROLE) const override;
};
