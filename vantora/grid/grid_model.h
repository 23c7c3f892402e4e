#pragma once
// VNTTM: the read-only table model that shows a data frame in a table view, in a worksheet's column order
// with its hidden columns and sort arrows, or a bare frame as it is.
//
// The model keeps a copy of the frame handle (bound once) and the worksheet; it reads the worksheet's
// column view entries and steps at every request and precomputes nothing, so it costs the same memory
// whatever the frame's size. Everything runs on the GUI thread: owners must change a worksheet's lists
// there too. data() and headerData() never throw (paint events call them). A paged frame's cells that
// are not cached show empty while their block is fetched on a pool thread; its arrival repaints them.
#include "base/shared.h"
#include "vantoracore/dataframe.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QModelIndex>
#include <QSet>
#include <QVariant>
#include <memory>
#include <optional>

namespace vantoracore {
class Worksheet;
}

class VNTTM : public QAbstractTableModel {
    Q_OBJECT
public:
    // With a worksheet its frame is shown and `df` is ignored. No frame at all (no worksheet and no `df`,
    // or a worksheet holding no frame) is refused with a ValueError.
    explicit VNTTM(std::shared_ptr<vantoracore::Worksheet> ws = {}, std::optional<vantoracore::DataFrame> df = std::nullopt,
                   bool display_column_types = true);

    // Swaps in an empty worksheet and an empty frame, inside a model reset so views drop their counts.
    void delete_();
    // A model reset with nothing changed in between: views re-read counts, headers and cells after the
    // worksheet's column view state changed.
    void reset_view() {
        beginResetModel();
        endResetModel();
    }
    // Frame position of the first column labelled col_name; -1 when absent or the frame has no rows.
    int get_column_index(const QString& col_name) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Table model: a valid parent has no rows or columns.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::shared_ptr<vantoracore::Worksheet>& ws() const { return m_ws; }
    const vantoracore::DataFrame& df() const { return m_df; }
    const NumberFormatUtil& vnt_number_format_util() const { return m_vnt_number_format_util; }
    bool format_numbers() const { return m_format_numbers; }
    bool display_column_types() const { return m_display_column_types; }

    // The header icon for a column type name (prefix match, case-sensitive); a null icon when none fits.
    static QIcon type_icon(const QString& type_str);

protected:
    // Formats one float64 cell; may throw. Tests override it to make formatting fail.
    virtual QString _format_float(double value) const;

private:
    QVariant cell_data(int row, int view_col, int role) const;
    QVariant column_caption(int section) const;
    QVariant column_icon(int section) const;
    // Asks a pool thread for the block holding the row, once per block.
    void request_block(qint64 row) const;

    std::shared_ptr<vantoracore::Worksheet> m_ws;
    vantoracore::DataFrame m_df;
    NumberFormatUtil m_vnt_number_format_util;
    mutable bool m_format_numbers = true;  // off for good after the first formatting failure
    bool m_display_column_types = true;
    mutable QSet<qint64> m_requested;  // first rows of the blocks asked for (a failed one is not asked again)
};
