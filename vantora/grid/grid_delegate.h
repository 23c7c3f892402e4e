#pragma once
// The worksheet grid's cell painter and view set-up. The painter draws the cell's text in one line, elided
// at the right when it does not fit, on the selection colour when selected: the grid model gives nothing but
// text and alignment, so the style's full item drawing (a text layout per cell, decorations, check boxes) is
// left out; it was most of a repaint.
#include <QStyledItemDelegate>

class QFont;
class QTableView;

class GridCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The grid's look on `view`: the font and the row height that follows from it, scrolling by row down and by
// pixel across, centred column titles, one selected cell, and the cell painter (owned by the view).
void set_up_grid_view(QTableView* view, const QFont& font);
