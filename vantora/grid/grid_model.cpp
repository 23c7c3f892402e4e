#include "grid/grid_model.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/value.h"
#include "vantoracore/worksheet.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <limits>
#include <vector>

using vantoracore::ColViewStat;
using vantoracore::DataFrame;
using vantoracore::DType;
using vantoracore::Value;

namespace {

constexpr int kAlignNumber = static_cast<int>(Qt::AlignVCenter | Qt::AlignRight);
constexpr int kAlignOther = static_cast<int>(Qt::AlignVCenter | Qt::AlignLeft);

std::vector<ColViewStat> view_entries(const std::shared_ptr<vantoracore::Worksheet>& ws) {
    return ws ? ws->col_view_stat_list() : std::vector<ColViewStat>{};
}

// The frame column shown at a view column: the first entry naming it, else the same number.
int frame_column(const std::vector<ColViewStat>& entries, int view_col) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].view_index == view_col) return static_cast<int>(i);
    return view_col;
}

// Any entry naming the view column hides it.
bool view_column_hidden(const std::vector<ColViewStat>& entries, int view_col) {
    for (const ColViewStat& e : entries)
        if (e.view_index == view_col && e.is_hidden) return true;
    return false;
}

bool is_float64(const DataFrame& df, int col) {
    const DType t = df.dtype(col);
    return t == DType::Float64 || (vantoracore::dtype_is_integer(t) && df.is_widened(col));
}

QStringList texts_of(const QVariant& v) {
    QStringList out;
    if (v.metaType() == QMetaType::fromType<QStringList>()) return v.toStringList();
    for (const QVariant& x : v.toList()) out << x.toString();
    return out;
}

QList<bool> flags_of(const QVariant& v) {
    if (v.metaType() == QMetaType::fromType<QList<bool>>()) return v.value<QList<bool>>();
    QList<bool> out;
    for (const QVariant& x : v.toList()) out << x.toBool();
    return out;
}

// Arrows of the first sort step for a column: one per key position, down for ascending.
QString sort_arrows(const std::vector<vantoracore::Step>& steps, const QString& col_name) {
    for (const vantoracore::Step& s : steps) {
        if (s.step_type != vantoracore::StepType::SORT) continue;
        const QStringList cols = texts_of(s.step_params.value(vantoracore::StepParam::COLUMN_LIST));
        const qsizetype j = cols.indexOf(col_name);
        if (j < 0) return {};
        const QList<bool> asc = s.step_params.contains(vantoracore::StepParam::ASCENDING_LIST)
                                    ? flags_of(s.step_params.value(vantoracore::StepParam::ASCENDING_LIST))
                                    : QList<bool>{};
        const bool ascending = asc.size() != cols.size() || asc.at(j);
        return QString(j + 1, ascending ? QChar(0x2193) : QChar(0x2191));
    }
    return {};
}

// Paint events call the model: a failure is handed to the uncaught-error hook and the cell stays empty.
// A worksheet lock that times out is logged and the request skipped.
template <typename F>
QVariant guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const vantoracore::TimeoutError&) {
        try {
            vantoracore::log_manager_glbl().get_logger().warning(
                QStringLiteral("Grid model could not read the worksheet in time; request skipped"), true);
        } catch (...) {
        }
    } catch (...) {
        report_uncaught_exception(std::current_exception());
    }
    return {};
}

}  // namespace

VNTTM::VNTTM(std::shared_ptr<vantoracore::Worksheet> ws, std::optional<DataFrame> df, bool display_column_types)
    : QAbstractTableModel(nullptr), m_ws(std::move(ws)) {
    if (m_ws) {
        m_df = m_ws->df();
        if (!m_df.is_valid())
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError,
                                         QStringLiteral("The worksheet has no data to show."));
    } else {
        if (!df)
            throw vantoracore::CoreError(vantoracore::ErrorKind::ValueError, QStringLiteral("No data to show."));
        m_df = std::move(*df);
    }
    m_format_numbers = true;
    m_display_column_types = display_column_types;
}

void VNTTM::delete_() {
    beginResetModel();
    m_ws = std::make_shared<vantoracore::Worksheet>();
    m_df = DataFrame();
    endResetModel();
}

int VNTTM::get_column_index(const QString& col_name) const {
    if (!m_df.is_valid() || m_df.row_count() == 0) return -1;
    return m_df.column_index(col_name);
}

int VNTTM::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return static_cast<int>(std::min<qint64>(m_df.row_count(), std::numeric_limits<int>::max()));
}

int VNTTM::columnCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_df.column_count();
}

QString VNTTM::_format_float(double value) const { return m_vnt_number_format_util.format_float(value); }

QVariant VNTTM::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole) return {};
    return guarded([&] { return cell_data(index.row(), index.column(), role); });
}

QVariant VNTTM::cell_data(int row, int view_col, int role) const {
    // A view that was not told of a change may ask beyond the frame.
    if (row < 0 || view_col < 0 || row >= m_df.row_count() || view_col >= m_df.column_count()) return {};
    const std::vector<ColViewStat> entries = view_entries(m_ws);
    const int col = frame_column(entries, view_col);
    if (col >= m_df.column_count()) return {};

    if (role == Qt::TextAlignmentRole) {
        const DType t = m_df.dtype(col);
        return (t == DType::Float64 || vantoracore::dtype_is_integer(t)) ? kAlignNumber : kAlignOther;
    }

    if (view_column_hidden(entries, view_col)) return QString();
    // Never a query here: a block not at hand is asked for and the cell stays empty until it comes.
    if (!m_df.row_ready(row)) {
        request_block(row);
        return QString();
    }
    const Value v = m_df.value(row, col);
    if (v.is_missing()) return QString();

    const DType t = m_df.dtype(col);
    const bool f64 = is_float64(m_df, col);
    if (f64 || (t == DType::Object && v.kind() == Value::Kind::Double && !v.is_float32())) {
        const double x = v.as_double();
        if (m_format_numbers) {
            try {
                return _format_float(x);
            } catch (...) {
                m_format_numbers = false;
                vantoracore::log_manager_glbl().get_logger().error(QStringLiteral("Could not format number ") +
                                                                       vantoracore::format_float(x) +
                                                                       QStringLiteral("  Will skip formatting all numbers"),
                                                                   true);
            }
        }
        return vantoracore::format_float(x);
    }
    if (v.kind() == Value::Kind::Bool) return v.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
    if (t == DType::Object) {
        // A plain integer among other kinds of values is answered as the number; the view renders it.
        if (v.kind() == Value::Kind::Int) return QVariant(static_cast<qlonglong>(v.as_int()));
        if (v.kind() == Value::Kind::UInt) return QVariant(static_cast<qulonglong>(v.as_uint()));
    }
    return v.text();
}

void VNTTM::request_block(qint64 row) const {
    const auto [first, last] = m_df.block_range(row);
    if (m_requested.contains(first)) return;
    m_requested.insert(first);
    QPointer<VNTTM> self(const_cast<VNTTM*>(this));
    const DataFrame df = m_df;
    QThreadPool::globalInstance()->start([self, df, first = first, last = last] {
        bool fetched = false;
        try {
            df.fetch_rows(first);
            fetched = true;
        } catch (...) {
            report_uncaught_exception(std::current_exception());
        }
        if (!fetched || !QCoreApplication::instance()) return;
        // Queued to the application object, which outlives the model; the pointer tells if the model went.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, df, first, last] {
                run_guarded([&] {
                    // The model may show another frame by now: its own cells ask again.
                    if (!self || self->m_df.data() != df.data()) return;
                    self->m_requested.remove(first);
                    if (self->columnCount() == 0 || last >= self->rowCount()) return;
                    Q_EMIT self->dataChanged(self->index(static_cast<int>(first), 0),
                                           self->index(static_cast<int>(last), self->columnCount() - 1),
                                           {Qt::DisplayRole});
                });
            },
            Qt::QueuedConnection);
    });
}

QVariant VNTTM::headerData(int section, Qt::Orientation orientation, int role) const {
    return guarded([&]() -> QVariant {
        if (!m_df.is_valid() || m_df.row_count() == 0) return {};
        if (role == Qt::DisplayRole && m_df.column_count() == 0) return QString();
        switch (role) {
        case Qt::DisplayRole:
            if (orientation == Qt::Horizontal) return column_caption(section);
            if (orientation == Qt::Vertical)
                return section >= 0 && section < m_df.row_count() ? m_df.row_label(section) : QString();
            return {};
        case Qt::DecorationRole:
            return orientation == Qt::Horizontal ? column_icon(section) : QVariant();
        case Qt::TextAlignmentRole:
            return orientation == Qt::Horizontal ? QVariant(static_cast<int>(Qt::AlignLeft)) : QVariant();
        default:
            return {};
        }
    });
}

QVariant VNTTM::column_caption(int section) const {
    const std::vector<ColViewStat> entries = view_entries(m_ws);
    if (view_column_hidden(entries, section)) return QString();
    if (section < 0 || section >= m_df.column_count()) return QString();
    const int col = frame_column(entries, section);
    if (col >= m_df.column_count()) return QString();
    const QString name = m_df.columns().at(col);
    if (!m_ws) return name;
    return sort_arrows(m_ws->step_list(), name) + name;
}

QVariant VNTTM::column_icon(int section) const {
    int col = section;
    bool hidden = false;
    const std::vector<ColViewStat> entries = view_entries(m_ws);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].view_index == section) {
            col = static_cast<int>(i);
            hidden = entries[i].is_hidden;
            break;
        }
    }
    if (!m_display_column_types || hidden || col <= -1 || col >= m_df.column_count()) return {};
    const QIcon icon = type_icon(m_df.dtype_name(col));
    if (icon.isNull()) return {};
    return icon;
}

QIcon VNTTM::type_icon(const QString& type_str) {
    IconManager& icons = icons_glbl();
    if (type_str.startsWith(QLatin1String("object"))) return icons.txt_icon;
    if (type_str.startsWith(QLatin1String("int")) || type_str.startsWith(QLatin1String("uint"))) return icons.int_icon;
    if (type_str.startsWith(QLatin1String("float"))) return icons.float_icon;
    if (type_str.startsWith(QLatin1String("datetime"))) return icons.date_icon;
    if (type_str.startsWith(QLatin1String("bool"))) return icons.bool_icon;
    return {};
}
