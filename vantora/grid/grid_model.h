#pragma once
// VNTTM: the read-only table model that shows a data frame in a table view, in a worksheet's column order
// with its hidden columns and sort arrows, or a bare frame as it is.
//
// The model keeps a copy of the frame handle (bound once) and the worksheet; what it derives from the
// worksheet's column view entries and steps (per view column: the frame column, hidden or not, alignment,
// caption) is kept until the worksheet's view_revision() changes, so its memory follows the columns, never
// the rows. Everything runs on the GUI thread: owners must change a worksheet's lists there too. data() and headerData() never throw (paint events call them). A paged frame's cells that
// are not cached show empty while their block is fetched on a pool thread; its arrival repaints them.
//
// Rows: a table view keeps its rows' positions in int pixels (and a header entry per row), so past about a
// hundred million rows it overflows and long before that it gets slow. A windowed model (set_windowed, which
// the grid view turns on) shows a view at most window_limit() rows of the frame from window_start(); the
// view's row r is frame row window_start() + r, and the row header shows frame row numbers. A frame of at most
// window_above() rows is shown whole, as an unwindowed model always shows it (up to INT_MAX rows).
#include "base/shared.h"
#include "vantoracore/dataframe.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QModelIndex>
#include <QSet>
#include <QVariant>
#include <memory>
#include <optional>
#include <vector>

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
    // Windowing (see above). Turning it on or off is a model reset when it changes the rows shown.
    void set_windowed(bool on);
    // True when the frame has more rows than window_above(), so that the view shows a window of it.
    bool windowed() const { return m_windowed && frame_rows() > window_above(); }
    qint64 window_start() const { return m_start; }
    qint64 frame_rows() const { return m_df.is_valid() ? m_df.row_count() : 0; }
    // The frame row of a view row, and of an index (-1 for an invalid one).
    qint64 frame_row(int view_row) const { return m_start + view_row; }
    qint64 frame_row(const QModelIndex& index) const { return index.isValid() ? m_start + index.row() : -1; }
    // The view row of a frame row; -1 outside the window.
    int view_row(qint64 frame_row) const;
    // Moves the window to start at `start` (held within the frame) as a layout change: indexes the view keeps
    // (its current cell, selection, row sizes) stay on their frame rows, or become invalid outside the
    // window. The row count is unchanged.
    void set_window_start(qint64 start);
    // The window, in rows (2^20 by default, at least 1), and the longest frame that shows whole (2^22 by
    // default, at least the window). Tests lower them while no model is shown; `above` -1: the window.
    static qint64 window_limit();
    static qint64 window_above();
    static void set_window_limit(qint64 rows, qint64 above = -1);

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

    // The text a copy gives for a cell of `df`: the frame's value, not the grid's rounded text. Integers
    // in digits (a widened column's too, exactly), doubles in the shortest digits that read back as the
    // same double and without ".0" when whole, dates and texts as the frame holds them, missing as empty.
    // Reads the frame, so it may query: whole-frame copies run it off the GUI thread.
    static QString copy_text(const vantoracore::DataFrame& df, qint64 row, int col);
    // The same for the frame cell under a view index (its window row, its view column's frame column);
    // empty for an invalid index or a hidden column.
    QString copy_text(const QModelIndex& index) const;

protected:
    // Formats one float64 cell; may throw. Tests override it to make formatting fail.
    virtual QString _format_float(double value) const;

private:
    // Per view column, from the worksheet's entries and steps (or the bare frame's own order).
    struct ViewColumn {
        int col = 0;             // frame column shown (the first entry naming the view column, else the same number)
        bool hidden = false;     // any entry naming the view column hides it
        int icon_col = 0;        // the header icon's column and hiding: the first entry only
        bool icon_hidden = false;
        int align = 0;
        bool f64 = false;        // formatted as float64 (a float column, or an integer one widened by a missing value)
        QString caption;         // sort arrows and name
    };
    // The view columns, rebuilt when the worksheet's view revision moved; throws what the worksheet's
    // getters throw (a lock timeout).
    const std::vector<ViewColumn>& view_columns() const;
    QVariant cell_data(int view_row, int view_col, int role) const;
    QVariant column_caption(int section) const;
    QVariant column_icon(int section) const;
    // Asks a pool thread for the block holding the row, once per block.
    void request_block(qint64 row) const;

    std::shared_ptr<vantoracore::Worksheet> m_ws;
    vantoracore::DataFrame m_df;
    NumberFormatUtil m_vnt_number_format_util;
    mutable bool m_format_numbers = true;  // off for good after the first formatting failure
    bool m_display_column_types = true;
    mutable std::vector<ViewColumn> m_view_columns;
    mutable std::optional<quint64> m_view_revision;  // of m_view_columns; none until built
    mutable QSet<qint64> m_requested;  // first rows of the blocks asked for (a failed one is not asked again)
    bool m_windowed = false;
    qint64 m_start = 0;  // frame row of view row 0
};
