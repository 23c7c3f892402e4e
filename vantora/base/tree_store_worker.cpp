/*
 * Settles the capacity figures of cloud nodes and shows nodes as coloured rows of a table.
 * node_capacity() chooses each figure from the agent's report, the node record or the instance
 * type, and leaves it empty when no source has it. A row element takes its figures ready-made and
 * turns them into display texts once, in its constructor. The model's data() then returns those
 * texts by column and derives icon and colour from the row's state and readiness at each request.
 * Separately, to_dict() and content_hash() reduce a row to one number for comparing content.
 */
#include "base/tree_store_worker.h"

#include "base/icon_store.h"
#include "base/shared.h"
#include "vantoracore/value.h"

#include <QBrush>
#include <QColor>
#include <QHash>
#include <algorithm>
#include <cmath>

using namespace vantoracore;

namespace {

// Only a missing figure gives no text here; a zero is still written with its unit, unlike in the
// two helpers that follow.
std::optional<QString> gb_text(const std::optional<double>& gb) {
    if (!gb) return std::nullopt;
    return format_float(*gb) + QStringLiteral(" GB");
}

// Zero counts as no value for the percentages and the disk sizes.
std::optional<QString> percentage_text(const std::optional<double>& p) {
    if (!p || *p == 0) return std::nullopt;
    return format_float(*p);
}

std::optional<QString> bytes_text(const std::optional<qint64>& bytes) {
    if (!bytes || *bytes == 0) return std::nullopt;
    return TextUtil::bytes_to_text(*bytes);
}

// None becomes an invalid QVariant, which leaves a cell empty in data() and which render() writes
// as None.
template <class T>
QVariant value_or_none(const std::optional<T>& v) {
    return v ? QVariant::fromValue(*v) : QVariant();
}

// One unambiguous text per map: "None" differs from "", 1 from 1.0.
QString render(const QVariant& v) {
    if (!v.isValid()) return QStringLiteral("None");
    switch (v.typeId()) {
        case QMetaType::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        case QMetaType::Double: return format_float(v.toDouble());
        case QMetaType::QString: {
            QString s = v.toString();
            // Backslashes are doubled first; in the other order the backslash put before a quote
            // would itself be doubled. The text it's becomes 'it\'s'.
            s.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
            return QLatin1Char('\'') + s + QLatin1Char('\'');
        }
        default: return v.toString();
    }
}

}  // namespace

// Sizing figures are filled in for a node in any state, while free memory, disk figures and worker
// counts need a running one. Each fallback fills only a figure that is still empty, so the order
// of the steps sets the precedence.
NodeCapacity node_capacity(const vantoracore::CloudNode& node) {
    NodeCapacity c;
    const std::optional<vantoracore::CloudInstanceTypeDef>& type = node.instance_type_def;
    const bool live = node.state == NodeState::RUNNING;
    // The agent's own report, as it sent it (the record's totals may be its type's).
    const double gib = 1024.0 * 1024.0 * 1024.0;
    // A figure that does not convert to a number reads as 0, and so do both when the node is not
    // running or has no report. Zero is the signal to fall back to the record. A reported total is
    // in bytes and is rounded to two decimals of a GiB: 16,500,000,000 bytes is 15.3668, kept as
    // 15.37.
    const double own_mem_total = live && node.system_stat ? node.system_stat->value(QStringLiteral("mem_total")).toDouble() : 0;
    const double own_cores = live && node.system_stat ? node.system_stat->value(QStringLiteral("cpu_cores")).toDouble() : 0;
    c.cpu_cores = own_cores > 0 ? std::optional<double>(own_cores) : node.cpu_cores;
    // The type's core count is the last resort and counts only when positive, so an unset 0 leaves
    // the figure empty.
    if (!c.cpu_cores && type && type->cpu_cores > 0) c.cpu_cores = type->cpu_cores;
    c.gpu_cores = node.gpu_cores;
    // Unlike the CPU count, a 0 from the type is kept here: it says the node has no GPU.
    if (!c.gpu_cores && type) c.gpu_cores = double(type->gpu_cores);
    c.max_workers = node.max_workers;
    // The worker's own total when it reported one: the free share is against that same total.
    c.total_mem_gb = own_mem_total > 0 ? std::optional<double>(std::round(100.0 * own_mem_total / gib) / 100.0) : node.total_mem_gb;
    if (!c.total_mem_gb && type && type->memory_gb > 0) c.total_mem_gb = type->memory_gb;
    // Live figures: only of a running worker, and only once it has reported them.
    if (!live) return c;
    const int known = int(node.worker_id_list.size());
    // This comes before the test for a report, so a running node that has sent none still shows
    // the workers known here. Once a report exists, the larger count wins: 2 reported and 3 known
    // gives 3. A reported 0 with none known gives 0, which differs from no value.
    if (known > 0) c.workers = known;
    if (!node.system_stat) return c;
    c.free_mem_gb = node.free_mem_gb;
    if (!c.free_mem_gb && node.free_mem_bytes) c.free_mem_gb = double(*node.free_mem_bytes) / gib;
    // The share is worked out again from the figures chosen above, to one decimal: 4 GB free of
    // 15.37 is 260.2 thousandths, rounded to 260 and stored as 26.0. The record's own percentage
    // serves only when either figure is missing or the total is not positive.
    if (c.free_mem_gb && c.total_mem_gb && *c.total_mem_gb > 0)
        c.free_mem_percentage = std::round(1000.0 * *c.free_mem_gb / *c.total_mem_gb) / 10.0;
    else
        c.free_mem_percentage = node.free_mem_percentage;
    c.disk_total = node.disk_total;
    c.disk_free = node.disk_free;
    c.disk_free_percentage = node.disk_free_percentage;
    // The sessions the agent reported, or those the application knows of when it reported fewer.
    if (node.workers_count || known > 0) c.workers = std::max(node.workers_count.value_or(0), known);
    return c;
}

VNTCloudNodeTreeElement::VNTCloudNodeTreeElement(NodeState state_, bool ready_, std::optional<QString> name_,
                                                 std::optional<QString> instance_id_,
                                                 std::optional<QString> instance_type_, double cpu_cores_, int gpu_cores_,
                                                 std::optional<double> total_memory_gb,
                                                 std::optional<double> free_memory_gb,
                                                 std::optional<double> free_memory_percentage,
                                                 std::optional<qint64> disk_total_, std::optional<qint64> disk_free_,
                                                 std::optional<double> disk_free_percentage_,
                                                 std::optional<int> workers_, std::optional<int> max_workers_,
                                                 std::vector<VNTCloudNodeTreeElementPtr> sub_elements_)
    : TreeElement(),
      state(state_),
      ready(ready_),
      name(std::move(name_)),
      instance_id(std::move(instance_id_)),
      instance_type(std::move(instance_type_)),
      cpu_cores(cpu_cores_),
      gpu_cores(gpu_cores_),
      total_mem_gb(total_memory_gb),
      free_mem_gb(free_memory_gb),
      free_mem_percentage(free_memory_percentage),
      disk_total(disk_total_),
      disk_free(disk_free_),
      disk_free_percentage(disk_free_percentage_),
      workers(workers_),
      max_workers(max_workers_),
      sub_elements(std::move(sub_elements_)) {
    // Readiness wins over the state. A node that is neither ready nor running keeps an empty text.
    if (ready) ready_text = QStringLiteral("Ready!");
    else if (state == NodeState::RUNNING) ready_text = QStringLiteral("Waiting..");
    total_mem_text = gb_text(total_mem_gb);
    free_mem_text = gb_text(free_mem_gb);
    free_memory_percentage_text = percentage_text(free_mem_percentage);
    disk_total_text = bytes_text(disk_total);
    disk_free_text = bytes_text(disk_free);
    // Rounded half to even (the default rounding mode).
    if (disk_free_percentage && *disk_free_percentage != 0)
        disk_free_percentage_text = QString::number(static_cast<qint64>(std::nearbyint(*disk_free_percentage)));
}

// Free memory, free disk and their percentages are left out, as is the uuid. Rows that differ only
// in those therefore have the same content_hash(), and adding a field here changes what counts as
// different content.
VariantOrderedMap VNTCloudNodeTreeElement::to_dict() const {
    VariantOrderedMap m;
    m.insert(QStringLiteral("state"), node_state_name(state));
    m.insert(QStringLiteral("ready"), ready);
    m.insert(QStringLiteral("name"), value_or_none(name));
    m.insert(QStringLiteral("instance_type"), value_or_none(instance_type));
    m.insert(QStringLiteral("cpu_cores"), cpu_cores);
    m.insert(QStringLiteral("gpu_cores"), gpu_cores);
    m.insert(QStringLiteral("total_mem_gb"), value_or_none(total_mem_gb));
    m.insert(QStringLiteral("disk_total"), value_or_none(disk_total));
    m.insert(QStringLiteral("workers"), value_or_none(workers));
    m.insert(QStringLiteral("max_workers"), value_or_none(max_workers));
    m.insert(QStringLiteral("instance_id"), value_or_none(instance_id));
    return m;
}

// The fields are joined as key=value; pairs, for instance ready=True;, and the whole text is
// hashed. Different hashes prove different content, but equal hashes can come from a collision.
std::size_t VNTCloudNodeTreeElement::content_hash() const {
    QString text;
    for (const auto& [key, value] : to_dict()) text += key + QLatin1Char('=') + render(value) + QLatin1Char(';');
    return qHash(text);
}

// data() dereferences icons without a test, so the pointer must stay set for as long as views use
// the model.
VNTCloudNodeTreeModel::VNTCloudNodeTreeModel(std::vector<VNTCloudNodeTreeElementPtr> root_elements_)
    : TreeFamilyModel(std::move(root_elements_)), icons(&icons_glbl()) {}

int VNTCloudNodeTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

namespace {

// A running node that is not ready shares the orange icon with one still starting. States not
// listed get an invalid QVariant, so no icon is drawn.
QVariant state_icon(IconManager& icons, const VNTCloudNodeTreeElement& e) {
    switch (e.state) {
        case NodeState::RUNNING: return e.ready ? icons.start_icon() : icons.start_orange_icon();
        case NodeState::STOPPED:
        case NodeState::SHUTTING_DOWN:
        case NodeState::STOPPING: return icons.stop_icon();
        case NodeState::PENDING:
        case NodeState::STARTING: return icons.start_orange_icon();
        case NodeState::TERMINATED: return icons.terminate_icon();
        case NodeState::CAPACITY_NOT_AVAILABLE: return icons.start_orange_icon();
        default: return {};
    }
}

// Colour names go through QColor's SVG keywords: "darkGray" is lighter than "gray".
QBrush line_brush(const VNTCloudNodeTreeElement& e) {
    // Gray stays for the states the switch does not name, STOPPED and TERMINATED among them.
    const char* colour = "gray";
    switch (e.state) {
        case NodeState::RUNNING: colour = e.ready ? "green" : "orange"; break;
        case NodeState::PENDING:
        case NodeState::STARTING: colour = "orange"; break;
        case NodeState::SHUTTING_DOWN:
        case NodeState::STOPPING: colour = "darkGray"; break;
        case NodeState::CAPACITY_NOT_AVAILABLE: colour = "orange"; break;
        default: break;
    }
    return QBrush(QColor(QLatin1String(colour)));
}

QVariant text_or_none(const std::optional<QString>& t) { return t ? QVariant(*t) : QVariant(); }

}  // namespace

QVariant VNTCloudNodeTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* node = get_node(index);
    if (!node || !node->ref) return {};
    // The cast is unchecked and relies on this model's rows being VNTCloudNodeTreeElement objects.
    const auto& e = *static_cast<const VNTCloudNodeTreeElement*>(node->ref.get());
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case COLUMN_INDEX_STATE: return node_state_value(e.state);
                case COLUMN_INDEX_READY: return e.ready_text;
                case COLUMN_INDEX_NAME: return text_or_none(e.name);
                case COLUMN_INDEX_TYPE: return text_or_none(e.instance_type);
                case COLUMN_INDEX_CPU_CORES: return e.cpu_cores;
                // A count of 0 is shown as an empty text, so only nodes with GPUs have a number in
                // this column.
                case COLUMN_INDEX_GPU_CORES: return e.gpu_cores > 0 ? QVariant(e.gpu_cores) : QVariant(QString(""));
                case COLUMN_INDEX_TOTAL_MEM: return text_or_none(e.total_mem_text);
                case COLUMN_INDEX_FREE_MEM: return text_or_none(e.free_mem_text);
                case COLUMN_INDEX_FREE_MEM_PERCENTAGE: return text_or_none(e.free_memory_percentage_text);
                case COLUMN_INDEX_DISK_TOTAL: return text_or_none(e.disk_total_text);
                case COLUMN_INDEX_DISK_FREE: return text_or_none(e.disk_free_text);
                case COLUMN_INDEX_DISK_FREE_PERCENTAGE: return text_or_none(e.disk_free_percentage_text);
                case COLUMN_INDEX_WORKERS: return value_or_none(e.workers);
                case COLUMN_INDEX_MAX_WORKERS: return value_or_none(e.max_workers);
                case COLUMN_INDEX_INSTANCE_ID: return text_or_none(e.instance_id);
                default: return {};
            }
        // The uuid is returned in every column, and it identifies the row rather than its content.
        case Qt::WhatsThisRole: return e.uuid;
        case Qt::DecorationRole:
            if (column != COLUMN_INDEX_STATE) return {};
            return state_icon(*icons, e);
        case Qt::ForegroundRole:
            // Low disk space turns just this cell red, ahead of the state colour of the rest of
            // the row. The test uses the unrounded number, so 9.6 is red although its text reads
            // "10".
            if (column == COLUMN_INDEX_DISK_FREE_PERCENTAGE && e.disk_free_percentage && *e.disk_free_percentage < 10.0)
                return QBrush(QColor(QLatin1String("red")));
            return line_brush(e);
        default: return {};
    }
}

QVariant VNTCloudNodeTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The order must match the COLUMN_INDEX_ constants that data() switches on, or titles would
    // stand over the wrong columns. A list shorter than COLUMN_COUNT would still compile, leaving
    // null pointers at its end for the return below to dereference.
    static const QString* const headers[COLUMN_COUNT] = {
        &HEADER_COLUMN_STATE_TEXT,      &HEADER_COLUMN_READY_TEXT,
        &HEADER_COLUMN_NAME_TEXT,       &HEADER_COLUMN_TYPE_TEXT,
        &HEADER_COLUMN_CPU_CORES_TEXT,  &HEADER_COLUMN_GPU_CORES_TEXT,
        &HEADER_COLUMN_TOTAL_MEM_TEXT,  &HEADER_COLUMN_FREE_MEM_TEXT,
        &HEADER_COLUMN_FREE_MEM_PERCENTAGE_TEXT, &HEADER_COLUMN_DISK_TOTAL_TEXT,
        &HEADER_COLUMN_DISK_FREE_TEXT,  &HEADER_COLUMN_DISK_FREE_PERCENTAGE_TEXT,
        &HEADER_COLUMN_WORKERS_TEXT,    &HEADER_COLUMN_MAX_WORKERS_TEXT,
        &HEADER_COLUMN_INSTANCE_ID_TEXT};
    // Qt hands over a plain int, so it is checked against both bounds before it indexes the array.
    if (section < 0 || section >= COLUMN_COUNT) return {};
    return *headers[section];
}
