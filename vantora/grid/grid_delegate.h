#pragma once
// The worksheet grid's cell painter and view set-up. The painter draws the cell's text in one line, elided
// at the right when it does not fit, on the selection colour when selected: the grid model gives nothing but
// text and alignment, so the style's full item drawing (a text layout per cell, decorations, check boxes) is
// left out; it was most of a repaint.
#include <QFont>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHeaderView>
#include <QRawFont>
#include <QStyledItemDelegate>

#include <array>
#include <memory>
#include <vector>

class QTableView;

// One line of text drawn as a run of glyphs looked up in a table of the font's Latin-1 characters, so a cell
// costs no text layout, shaping or line breaking (they were most of a repaint's time). The font's kerning is
// kept: each pair's adjustment is measured by Qt's own text width once, when first met. Text with any other
// character, or a font without a glyph for one, goes through QPainter::drawText as before.
class GridLineText {
public:
    explicit GridLineText(const QFont& font);
    const QFont& font() const { return m_font; }
    // Draws `text` in `box` (horizontal alignment from `align`, centred down), elided at the right when wider.
    void draw(QPainter* painter, const QRect& box, int align, const QString& text) const;
    // The same without eliding: false (nothing drawn) when the text needs the general path or is wider.
    bool draw_whole(QPainter* painter, const QRect& box, int align, const QString& text) const {
        return draw_fast(painter, box, align, text, false);
    }

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
    };
    // False when the text needs the general path.
    bool draw_fast(QPainter* painter, const QRect& box, int align, const QString& text, bool elide) const;
    // The kerning between two table entries (kEllipsis for the ellipsis).
    qreal kerning(int first, int second) const;
    static constexpr int kEllipsis = 256;

    QFont m_font;
    QRawFont m_raw;
    std::array<Glyph, 256> m_glyphs{};  // index 0: no glyph
    Glyph m_ellipsis;
    QFontMetricsF m_metrics;
    mutable QGlyphRun m_run;  // bound to m_raw once: a cell sets only its glyphs
    // By first character, made when first met: the adjustment against each second one, NaN until measured.
    mutable std::vector<std::unique_ptr<std::array<float, kEllipsis + 1>>> m_kerning;
    qreal m_ascent = 0, m_height = 0;
};

// Also draws the grid lines, at the cell's right and bottom pixel where the table view draws them: the view's
// own lines go through its line stroker pixel by pixel and cost a third of a repaint (set_up_grid_view turns
// them off).
class GridCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    mutable std::unique_ptr<GridLineText> m_text;  // for the font last painted with
    // The style's grid colour and text margin, asked once per style and palette (the style works the colour
    // out anew at every call).
    mutable const QStyle* m_style = nullptr;
    mutable const QWidget* m_widget = nullptr;
    mutable qint64 m_palette_key = 0;
    mutable QColor m_grid;
    mutable int m_margin = 0;
};

// The row numbers: a plain section's label is drawn with GridLineText over the style's section; anything
// else (an icon, a highlighted or sorted section, an alignment other than centred down, a label wider than
// its section) as QHeaderView does.
class GridRowHeader : public QHeaderView {
public:
    explicit GridRowHeader(QWidget* parent);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    mutable std::unique_ptr<GridLineText> m_text;
};

// The grid's look on `view`: the font and the row height that follows from it, scrolling by row down and by
// pixel across, centred column titles, one selected cell, the row header and the cell painter (owned by the
// view); the background filled and the vertical bars (a GridView's frame bar too) drawn in bands of rows, so
// that no repaint waits for the global thread pool.
void set_up_grid_view(QTableView* view, const QFont& font);
