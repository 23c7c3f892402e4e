#include "grid/grid_model.h"

#include "base/icon_store.h"
#include "base/uncaught.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/step.h"
#include "vantoracore/value.h"
#include "vantoracore/worksheet.h"

#include <QCoreApplication>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QStringList>
#include <QThreadPool>
#include <algorithm>
#include <limits>
#include <vector>

using vantoracore::ColViewStat;
using vantoracore::DataFrame;
using vantoracore::DType;
using vantoracore::Value;

namespace {

constexpr int kAlignNumber = static_cast<int>(Qt::AlignVCenter | Qt::AlignRight);
constexpr int kAlignOther = static_cast<int>(Qt::AlignVCenter | Qt::AlignLeft);

// 2^20 rows: the view's pixel positions stay far below INT_MAX (about 24M px at the grid's row height) and its
// per-row header entries a few MB, while a move of the window (one pass over them) stays well under a frame.
qint64 g_window_limit = qint64(1) << 20;
// Frames of up to 2^22 rows show whole, as in a plain view: at 3M rows a window of 2^20 moved at most jumps, and
// a move costs a pass over the window's rows (repaint p99 12-15 ms against 8.5-11 ms whole); a window of 2^22
// over longer frames made each move cost 4x (p99 28-34 ms against 18-23 ms at 20M rows).
qint64 g_window_above = qint64(1) << 22;

bool is_float64(const DataFrame& df, int col) {
    const DType t = df.dtype(col);
    return t == DType::Float64 || (vantoracore::dtype_is_integer(t) && df.is_widened(col));
}

// What a present cell holds in the grid: float64 cells as `format_float` gives them, booleans as True/False, a
// plain integer in an object column as the number the view renders, anything else as its text.
template <class F>
QVariant display_of(const DataFrame& df, int col, bool f64, const Value& v, const F& format_float) {
    const DType t = df.dtype(col);
    if (f64 || (t == DType::Object && v.kind() == Value::Kind::Double && !v.is_float32())) return format_float(v.as_double());
    if (v.kind() == Value::Kind::Bool) return v.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
    if (t == DType::Object) {
        if (v.kind() == Value::Kind::Int) return QVariant(static_cast<qlonglong>(v.as_int()));
        if (v.kind() == Value::Kind::UInt) return QVariant(static_cast<qulonglong>(v.as_uint()));
    }
    return v.text();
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

// Arrows of the first sort step, by column: one per key position, down for ascending.
QHash<QString, QString> sort_arrows(const std::vector<vantoracore::Step>& steps) {
    QHash<QString, QString> out;
    for (const vantoracore::Step& s : steps) {
        if (s.step_type != vantoracore::StepType::SORT) continue;
        const QStringList cols = texts_of(s.step_params.value(vantoracore::StepParam::COLUMN_LIST));
        const QList<bool> asc = s.step_params.contains(vantoracore::StepParam::ASCENDING_LIST)
                                    ? flags_of(s.step_params.value(vantoracore::StepParam::ASCENDING_LIST))
                                    : QList<bool>{};
        for (qsizetype j = 0; j < cols.size(); ++j) {
            if (out.contains(cols.at(j))) continue;  // a name given twice keeps its first position
            const bool ascending = asc.size() != cols.size() || asc.at(j);
            out.insert(cols.at(j), QString(j + 1, ascending ? QChar(0x2193) : QChar(0x2191)));
        }
        break;
    }
    return out;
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
    m_start = 0;
    m_view_columns.clear();
    m_view_revision.reset();
    endResetModel();
}

int VNTTM::get_column_index(const QString& col_name) const {
    if (!m_df.is_valid() || m_df.row_count() == 0) return -1;
    return m_df.column_index(col_name);
}

int VNTTM::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    if (windowed()) return static_cast<int>(window_limit());
    return static_cast<int>(std::min<qint64>(m_df.row_count(), std::numeric_limits<int>::max()));
}

qint64 VNTTM::window_limit() { return g_window_limit; }

qint64 VNTTM::window_above() { return g_window_above; }

void VNTTM::set_window_limit(qint64 rows, qint64 above) {
    g_window_limit = std::clamp<qint64>(rows, 1, std::numeric_limits<int>::max());
    g_window_above = std::clamp<qint64>(above < 0 ? g_window_limit : above, g_window_limit, std::numeric_limits<int>::max());
}

void VNTTM::set_windowed(bool on) {
    if (m_windowed == on) return;
    const bool changes_rows = frame_rows() > window_above();
    if (changes_rows) beginResetModel();
    m_windowed = on;
    m_start = 0;
    if (changes_rows) endResetModel();
}

int VNTTM::view_row(qint64 frame_row) const {
    const qint64 r = frame_row - m_start;
    return r >= 0 && r < rowCount() ? static_cast<int>(r) : -1;
}

void VNTTM::set_window_start(qint64 start) {
    if (!windowed()) return;
    const int count = rowCount();
    start = std::clamp<qint64>(start, 0, frame_rows() - count);
    if (start == m_start) return;
    // Rows only: column headers keep their sizes.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    const qint64 shift = m_start - start;
    for (const QModelIndex& index : from) {
        const qint64 row = index.row() + shift;
        to << (row >= 0 && row < count ? createIndex(static_cast<int>(row), index.column()) : QModelIndex());
    }
    m_start = start;
    changePersistentIndexList(from, to);
    // The row header sizes itself from its labels, which are others now; told before the layout so the
    // view's new geometry takes their width.
    Q_EMIT headerDataChanged(Qt::Vertical, 0, 0);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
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

const std::vector<VNTTM::ViewColumn>& VNTTM::view_columns() const {
    // Read before the lists: a change in between only makes the next call build again.
    const quint64 revision = m_ws ? m_ws->view_revision() : 0;
    if (m_view_revision == revision) return m_view_columns;
    const std::vector<ColViewStat> entries = m_ws ? m_ws->col_view_stat_list() : std::vector<ColViewStat>{};
    const QHash<QString, QString> arrows = m_ws ? sort_arrows(m_ws->step_list()) : QHash<QString, QString>{};
    const int n = m_df.column_count();
    std::vector<ViewColumn> out(static_cast<size_t>(n));
    std::vector<bool> named(static_cast<size_t>(n), false);
    for (int v = 0; v < n; ++v) out[static_cast<size_t>(v)].col = out[static_cast<size_t>(v)].icon_col = v;
    for (size_t i = 0; i < entries.size(); ++i) {
        const int v = entries[i].view_index;
        if (v < 0 || v >= n) continue;
        ViewColumn& vc = out[static_cast<size_t>(v)];
        if (!named[static_cast<size_t>(v)]) {
            named[static_cast<size_t>(v)] = true;
            vc.col = vc.icon_col = static_cast<int>(i);
            vc.icon_hidden = entries[i].is_hidden;
        }
        if (entries[i].is_hidden) vc.hidden = true;
    }
    for (ViewColumn& vc : out) {
        if (vc.col >= n) continue;
        const DType t = m_df.dtype(vc.col);
        vc.align = (t == DType::Float64 || vantoracore::dtype_is_integer(t)) ? kAlignNumber : kAlignOther;
        vc.f64 = is_float64(m_df, vc.col);
        if (vc.hidden) continue;
        const QString& name = m_df.columns().at(vc.col);
        vc.caption = m_ws ? arrows.value(name) + name : name;
    }
    m_view_columns = std::move(out);
    m_view_revision = revision;
    return m_view_columns;
}

QVariant VNTTM::cell_data(int view_row, int view_col, int role) const {
    const qint64 row = m_start + view_row;
    // A view that was not told of a change may ask beyond the frame.
    if (view_row < 0 || view_col < 0 || row >= m_df.row_count() || view_col >= m_df.column_count()) return {};
    const ViewColumn& vc = view_columns()[static_cast<size_t>(view_col)];
    const int col = vc.col;
    if (col >= m_df.column_count()) return {};

    if (role == Qt::TextAlignmentRole) return vc.align;

    if (vc.hidden) return QString();
    // Never a query here: a block not at hand is asked for and the cell stays empty until it comes.
    if (!m_df.row_ready(row)) {
        request_block(row);
        return QString();
    }
    const Value v = m_df.value(row, col);
    if (v.is_missing()) return QString();

    return display_of(m_df, col, vc.f64, v, [this](double x) {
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
    });
}

QString VNTTM::copy_text(const DataFrame& df, qint64 row, int col) {
    const Value v = df.value(row, col);
    if (v.is_missing()) return QString();
    QString text = v.text();
    // Python's repr keeps ".0" on a whole double; the digits alone read back the same.
    if (v.kind() == Value::Kind::Double && text.endsWith(QLatin1String(".0"))) text.chop(2);
    return text;
}

QString VNTTM::copy_text(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return QString();
    const qint64 row = frame_row(index);
    if (row < 0 || row >= frame_rows() || index.column() >= m_df.column_count()) return QString();
    const ViewColumn& vc = view_columns()[static_cast<size_t>(index.column())];
    if (vc.hidden || vc.col >= m_df.column_count()) return QString();
    return copy_text(m_df, row, vc.col);
}

void VNTTM::request_block(qint64 row) const {
    const auto [first, last] = m_df.block_range(row);
    if (m_requested.contains(first)) return;
    m_requested.insert(first);
    // A screen whose top row lies this close to its block's end shows the next block's rows too: both come in one
    // read (two reads side by side take DuckDB's threads from each other, and from a table written behind).
    constexpr qint64 kScreenRows = 256;
    qint64 upto = last;
    if (last - row < kScreenRows && last + 1 < m_df.row_count() && !m_requested.contains(last + 1) && !m_df.row_ready(last + 1)) {
        upto = m_df.block_range(last + 1).second;
        m_requested.insert(last + 1);
    }
    QPointer<VNTTM> self(const_cast<VNTTM*>(this));
    const DataFrame df = m_df;
    QThreadPool::globalInstance()->start([self, df, first = first, last = upto] {
        bool fetched = false;
        try {
            df.fetch_rows(first, last);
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
                    for (qint64 b = first; b <= last; b = df.block_range(b).second + 1) self->m_requested.remove(b);
                    // A hash keeps its grown table: once nothing is awaited the model's memory is what it was.
                    if (self->m_requested.isEmpty()) self->m_requested = {};
                    // The block's rows the view shows now (the window may have moved since the request).
                    const qint64 top = std::max<qint64>(first - self->m_start, 0);
                    const qint64 bottom = std::min<qint64>(last - self->m_start, self->rowCount() - 1);
                    if (self->columnCount() == 0 || top > bottom) return;
                    Q_EMIT self->dataChanged(self->index(static_cast<int>(top), 0),
                                           self->index(static_cast<int>(bottom), self->columnCount() - 1),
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
                return section >= 0 && m_start + section < m_df.row_count() ? m_df.row_label(m_start + section) : QString();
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
    if (section < 0 || section >= m_df.column_count()) return QString();
    return view_columns()[static_cast<size_t>(section)].caption;
}

QVariant VNTTM::column_icon(int section) const {
    if (!m_display_column_types || section < 0 || section >= m_df.column_count()) return {};
    const ViewColumn& vc = view_columns()[static_cast<size_t>(section)];
    if (vc.icon_hidden || vc.icon_col >= m_df.column_count()) return {};
    const QIcon icon = type_icon(m_df.dtype_name(vc.icon_col));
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
