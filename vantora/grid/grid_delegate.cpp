#include "grid/grid_delegate.h"

#include "base/shared.h"
#include "grid/grid_view.h"

#include <QApplication>
#include <QEvent>
#include <QPaintEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTextLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <limits>

GridLineText::GridLineText(const QFont& font)
    : m_font(font), m_raw(QRawFont::fromFont(font)), m_metrics(font),
      m_kerning(kEllipsis + 1) {
    if (!m_raw.isValid()) return;
    QString chars;
    QList<char16_t> codes;
    for (char16_t c = 0x20; c <= 0xFF; ++c) {
        // Control characters and the soft hyphen are laid out specially: the general path keeps them.
        if ((c >= 0x7F && c <= 0x9F) || c == 0xAD) continue;
        chars += QChar(c);
        codes << c;
    }
    chars += QChar(0x2026);
    const QList<quint32> indexes = m_raw.glyphIndexesForString(chars);
    if (indexes.size() != chars.size()) return;
    const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(indexes);
    if (advances.size() != indexes.size()) return;
    for (qsizetype i = 0; i < codes.size(); ++i) m_glyphs[codes[i]] = {indexes[i], advances[i].x()};
    m_ellipsis = {indexes.back(), advances.back().x()};
    m_ascent = m_metrics.ascent();
    m_height = m_metrics.ascent() + m_metrics.descent();
}

qreal GridLineText::kerning(int first, int second) const {
    auto& row = m_kerning[static_cast<size_t>(first)];
    if (!row) {
        row = std::make_unique<std::array<float, kEllipsis + 1>>();
        row->fill(std::numeric_limits<float>::quiet_NaN());
    }
    float& k = (*row)[static_cast<size_t>(second)];
    if (std::isnan(k)) {
        // Laid out as Qt lays out the pair: a ligature, another font's glyph or a reordering makes the pair
        // one the table cannot draw (infinite).
        const auto code = [](int i) { return i == kEllipsis ? QChar(0x2026) : QChar(static_cast<char16_t>(i)); };
        const auto glyph = [this](int i) { return i == kEllipsis ? m_ellipsis : m_glyphs[static_cast<size_t>(i)]; };
        QTextLayout layout(QString(code(first)) + code(second), m_font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        k = std::numeric_limits<float>::infinity();
        if (runs.size() == 1 && runs[0].glyphIndexes() == QList<quint32>{glyph(first).index, glyph(second).index}) {
            const QList<QPointF> at = runs[0].positions();
            k = static_cast<float>(at[1].x() - at[0].x() - glyph(first).advance);
        }
    }
    return k;
}

void GridLineText::draw(QPainter* painter, const QRect& box, int align, const QString& text) const {
    if (text.isEmpty() || draw_fast(painter, box, align, text, true)) return;
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(m_font);
    if (metrics.horizontalAdvance(line) > box.width()) line = metrics.elidedText(line, Qt::ElideRight, box.width());
    painter->save();
    painter->setFont(m_font);
    painter->drawText(box, align | Qt::TextSingleLine, line);
    painter->restore();
}

bool GridLineText::draw_fast(QPainter* painter, const QRect& box, int align, const QString& text, bool elide) const {
    const qsizetype n = text.size();
    QVarLengthArray<int, 64> codes(n + 1);
    for (qsizetype i = 0; i < n; ++i) {
        char16_t u = text.at(i).unicode();
        if (u == u'\n') u = u' ';  // one line, as the general path draws it
        if (u > 0xFF || m_glyphs[u].index == 0) return false;
        codes[i] = u;
    }
    // The first `count` characters' advances with their kerning against the next of the `end` laid out, as the
    // shaped line has them; false when a pair needs the general path.
    QVarLengthArray<qreal, 64> advances(n + 1);
    qreal width = 0;
    const auto lay_out = [&](qsizetype count, qsizetype end) {
        width = 0;
        for (qsizetype i = 0; i < count; ++i) {
            const qreal k = i + 1 < end ? kerning(codes[i], codes[i + 1]) : 0;
            if (std::isinf(k)) return false;
            advances[i] = m_glyphs[static_cast<size_t>(codes[i])].advance + k;
            width += advances[i];
        }
        return true;
    };
    if (!lay_out(n, n)) return false;
    qsizetype count = n;
    const qreal room = box.width();
    if (width > room) {
        if (!elide) return false;
        // Elided at the right as QFontMetrics::elidedText does: the characters before the one that brings
        // the width to the room left beside the ellipsis.
        if (m_ellipsis.index == 0) return false;
        const qreal left = room - m_ellipsis.advance;
        if (left < 0) return true;
        qreal used = 0;
        qsizetype k = 0;
        while (k < n) {
            used += advances[k];
            if (used >= left) break;
            ++k;
        }
        count = k;
        codes[count] = kEllipsis;
        if (!lay_out(count, count + 1)) return false;
        advances[count] = m_ellipsis.advance;
        width += m_ellipsis.advance;
        ++count;
    }
    QVarLengthArray<quint32, 64> glyphs(count);
    QVarLengthArray<QPointF, 64> positions(count);
    qreal x = 0;
    for (qsizetype i = 0; i < count; ++i) {
        glyphs[i] = codes[i] == kEllipsis ? m_ellipsis.index : m_glyphs[static_cast<size_t>(codes[i])].index;
        positions[i] = QPointF(x, 0);
        x += advances[i];
    }
    const int horizontal = align & Qt::AlignHorizontal_Mask;
    qreal origin = box.x();
    if (horizontal & Qt::AlignRight)
        origin += room - width;
    else if (horizontal & Qt::AlignHCenter)
        origin += (room - width) / 2;
    const qreal baseline = box.y() + (box.height() - m_height) / 2 + m_ascent;
    if (m_run.rawFont() != m_raw) m_run.setRawFont(m_raw);
    m_run.setRawData(glyphs.constData(), positions.constData(), static_cast<int>(count));
    painter->drawGlyphRun(QPointF(origin, baseline), m_run);
    return true;
}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* widget = option.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                               : QPalette::Inactive;
    // The view leaves the grid to us: the cell is the section less its last column and row of pixels.
    const QRect section = option.rect;
    const QRect cell = section.adjusted(0, 0, -1, -1);
    if (style != m_style || widget != m_widget || option.palette.cacheKey() != m_palette_key) {
        m_grid = QColor::fromRgba(static_cast<QRgb>(style->styleHint(QStyle::SH_Table_GridLineColor, &option, widget)));
        m_margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        m_style = style;
        m_widget = widget;
        m_palette_key = option.palette.cacheKey();
    }
    painter->fillRect(QRect(section.left(), section.bottom(), section.width(), 1), m_grid);
    painter->fillRect(QRect(section.right(), section.top(), 1, section.height() - 1), m_grid);
    if (!cell.isValid()) return;
    if (selected) painter->fillRect(cell, option.palette.brush(group, QPalette::Highlight));
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.isValid()) {
        const QString text =
            value.metaType() == QMetaType::fromType<QString>() ? value.toString() : displayText(value, option.locale);
        if (!text.isEmpty()) {
            const QRect box = cell.adjusted(m_margin, 0, -m_margin, 0);
            const QVariant align = index.data(Qt::TextAlignmentRole);
            if (!m_text || m_text->font() != option.font) m_text = std::make_unique<GridLineText>(option.font);
            // The pen stays for the next cell: the view sets none of its own between cells, and a change of
            // pen costs the painter more than the comparison.
            const QColor& ink = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
            const QPen& pen = painter->pen();
            if (pen.color() != ink || pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern)
                painter->setPen(ink);
            m_text->draw(painter, box, align.isValid() ? align.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter), text);
        }
    }
    if (option.state & QStyle::State_HasFocus) {
        painter->save();
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = cell;
        focus.state |= QStyle::State_KeyboardFocusChange;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
        painter->restore();
    }
}

GridRowHeader::GridRowHeader(QWidget* parent) : QHeaderView(Qt::Vertical, parent) {
    // As the table view sets up its own row header.
    setSectionsClickable(true);
    setHighlightSections(true);
}

void GridRowHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    QStyleOptionHeader opt;
    initStyleOption(&opt);
    const QBrush button = opt.palette.brush(QPalette::Button), window = opt.palette.brush(QPalette::Window);
    initStyleOptionForIndex(&opt, logicalIndex);
    opt.rect = rect;
    const int vertical = opt.textAlignment & Qt::AlignVertical_Mask;
    const bool plain = opt.icon.isNull() && !(opt.state & QStyle::State_On) &&
                       opt.sortIndicator == QStyleOptionHeader::None && (vertical == 0 || vertical == Qt::AlignVCenter) &&
                       opt.palette.brush(QPalette::Button) == button && opt.palette.brush(QPalette::Window) == window &&
                       textElideMode() == Qt::ElideNone;
    if (!plain) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    style()->drawControl(QStyle::CE_HeaderSection, &opt, painter, this);
    const QRect label = style()->subElementRect(QStyle::SE_HeaderLabel, &opt, this);
    if (!label.isValid() || opt.text.isEmpty()) return;
    // The section's font as the header view set it on the painter.
    if (!m_text || m_text->font() != painter->font()) m_text = std::make_unique<GridLineText>(painter->font());
    const QPen pen = painter->pen();
    painter->setPen(QPen(opt.palette.brush(QPalette::ButtonText), pen.widthF()));  // as the style's item text
    const bool drawn = m_text->draw_whole(painter, label, opt.textAlignment | Qt::AlignVCenter, opt.text);
    painter->setPen(pen);
    if (!drawn) QHeaderView::paintSection(painter, rect, logicalIndex);
}

namespace {

// Fills the viewport's background in bands of rows instead of letting Qt fill it whole: the raster engine
// splits a fill of more than about a hundred lines over the global thread pool and waits for every piece, so
// each repaint waited for pool threads (where the grid's block reads run too, and which a busy machine is slow
// to schedule). The pixels are the ones Qt's own fill gives: only a solid, opaque background is taken over;
// any other brush, a styled background or no fill at all is left to Qt.
class BandedBackground : public QObject {
public:
    explicit BandedBackground(QWidget* viewport) : QObject(viewport), m_viewport(viewport) {
        viewport->installEventFilter(this);
        update_opaque();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_viewport) return false;
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
            update_opaque();
        } else if (event->type() == QEvent::Paint && m_viewport->testAttribute(Qt::WA_OpaquePaintEvent)) {
            const QBrush brush = m_viewport->palette().brush(m_viewport->backgroundRole());
            QPainter painter(m_viewport);
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region())
                for (int y = rect.top(); y <= rect.bottom(); y += kBandRows)
                    painter.fillRect(QRect(rect.left(), y, rect.width(), std::min(kBandRows, rect.bottom() + 1 - y)), brush);
        }
        return false;
    }

private:
    // Below the height at which the raster engine starts splitting a fill.
    static constexpr int kBandRows = 64;

    void update_opaque() {
        const QBrush brush = m_viewport->palette().brush(m_viewport->backgroundRole());
        const bool ours = m_viewport->autoFillBackground() && !m_viewport->testAttribute(Qt::WA_StyledBackground) &&
                          brush.style() == Qt::SolidPattern && brush.isOpaque();
        // Opaque: Qt then leaves the background to the paint event.
        m_viewport->setAttribute(Qt::WA_OpaquePaintEvent, ours);
    }

    QWidget* m_viewport;
};

// A fill or line of 96 rows or more is one the raster engine splits over the global thread pool (see above).
constexpr int kUnsplitRows = 95;

// The grid's style, over the application's: the same pixels at less cost.
// - The table view asks for every cell's row panel before the cell painter runs; the panel of a cell neither
//   selected nor on an alternate row is empty, but the base style (Fusion) works out a dozen colours first at
//   every call, 9 % of a repaint: those calls end here.
// - Scroll bars are drawn as the base style does, one band of rows at a time: a tall bar's groove gradient
//   and edge lines, drawn whole, were split over the global pool at every repaint that moved the bar, and a
//   busy machine kept the repaint waiting for those threads. Each band is the whole bar drawn into an image
//   no taller than an unsplit fill (a clip would not do: the style sets clips of its own), then copied into
//   place; the style's groove fill covers the bar opaquely first, so the pixels are those of the bar drawn
//   whole.
class GridStyle : public QProxyStyle {
public:
    explicit GridStyle(QStyle* base) : QProxyStyle(base) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_PanelItemViewRow)
            if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
                if (!(item->state & State_Selected) && !(item->features & QStyleOptionViewItem::Alternate)) return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const QPaintDevice* device = painter->device();
        const qreal ratio = device ? device->devicePixelRatio() : 1.0;
        const int rows = std::max(1, static_cast<int>(kUnsplitRows / std::max<qreal>(ratio, 1.0)));
        const QRect r = option->rect;
        // Banded only where the groove is opaque: a translucent or transient bar shows what lies beneath it.
        if (control != CC_ScrollBar || r.height() <= rows || painter->transform().type() > QTransform::TxTranslate ||
            painter->compositionMode() != QPainter::CompositionMode_SourceOver || painter->opacity() != 1.0 ||
            !option->palette.button().isOpaque() || proxy()->styleHint(SH_ScrollBar_Transient, option, widget)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QSize pixels = (QSizeF(r.width(), rows) * ratio).toSize();
        if (m_band.size() != pixels || m_band.devicePixelRatio() != ratio) {
            m_band = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
            m_band.setDevicePixelRatio(ratio);
        }
        for (int y = r.top(); y <= r.bottom(); y += rows) {
            const int height = std::min(rows, r.bottom() + 1 - y);
            m_band.fill(Qt::transparent);
            {
                QPainter band(&m_band);
                band.setRenderHints(painter->renderHints());
                band.setPen(painter->pen());
                band.setBrush(painter->brush());
                band.setFont(painter->font());
                band.setBackground(painter->background());
                band.setBackgroundMode(painter->backgroundMode());
                band.setLayoutDirection(painter->layoutDirection());
                band.translate(-r.left(), -y);
                QProxyStyle::drawComplexControl(control, option, &band, widget);
            }
            painter->drawImage(QPointF(r.left(), y), m_band,
                               QRectF(0, 0, pixels.width(), std::min<qreal>(pixels.height(), height * ratio)));
        }
    }

private:
    mutable QImage m_band;
};

// One style for every grid, over a fresh instance of the application's style (a proxy owns its base,
// so it cannot wrap the application's own); none when that style cannot be made by name.
QStyle* grid_style() {
    static QPointer<QStyle> style;
    static QString style_name;
    const QStyle* app = QApplication::style();
    QString name = app ? app->name() : QString();
    // An application style sheet puts its own style over the application's, which it keeps as a child.
    if (name.isEmpty() && app)
        if (const auto* base = app->findChild<const QStyle*>(QString(), Qt::FindDirectChildrenOnly)) name = base->name();
    if (name.isEmpty()) return nullptr;
    if (style && style_name == name) return style;
    QStyle* base = QStyleFactory::create(name);
    if (!base) return nullptr;
    style = new GridStyle(base);
    style->setParent(QCoreApplication::instance());
    style_name = name;
    return style;
}

void use_grid_style(QWidget* widget) {
    if (!widget) return;
    if (QStyle* style = grid_style()) widget->setStyle(style);
}

}  // namespace

void set_up_grid_view(QTableView* view, const QFont& font) {
    new BandedBackground(view->viewport());
    use_grid_style(view);
    use_grid_style(view->verticalScrollBar());
    if (auto* grid = qobject_cast<GridView*>(view)) use_grid_style(grid->frame_scroll_bar());
    view->setVerticalHeader(new GridRowHeader(view));
    view->setShowGrid(false);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setFont(font);
    view->verticalHeader()->setDefaultSectionSize(font.pointSize() + AppDef::TBL_VIEW_VERTICAL_HEADER_INCREMENT);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignHCenter | Qt::AlignAbsolute);
    view->setItemDelegate(new GridCellDelegate(view));
}
