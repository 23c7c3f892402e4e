// The grid's one-line text painter against Qt's own text drawing: the same pixels for plain, kerned, ligated,
// elided, aligned and non-Latin text (the last two kinds go through Qt's path), the grid view's cells,
// grid lines and row numbers as a stock table view with a stock header draws them, and what the screen shows
// after scrolling (moved pixels, exposed rows) as a fresh full repaint of the view draws it; its scroll bar as the
// style draws it.
#include "base/shared.h"
#include "grid/grid_delegate.h"
#include "test_common.h"

#include <QHeaderView>
#include <QLinearGradient>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <cstdlib>
#include <QStandardItemModel>
#include <QTableView>

namespace {

QFont grid_font() {
    QFont font;
    font.setPointSize(font.pointSize() + AppDef::TBL_VIEW_FONT_SIZE_INCREMENT);
    return font;
}

QImage blank(const QSize& size) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// As the cell painter drew before: elided by the font's metrics, drawn by QPainter::drawText.
QImage by_qt(const QString& text, const QRect& box, int align) {
    QImage image = blank(box.size() + QSize(20, 10));
    QPainter p(&image);
    p.setPen(Qt::black);
    const QFont font = grid_font();
    p.setFont(font);
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(font);
    if (metrics.horizontalAdvance(line) > box.width()) line = metrics.elidedText(line, Qt::ElideRight, box.width());
    p.drawText(box, align | Qt::TextSingleLine, line);
    return image;
}

QImage by_grid(const QString& text, const QRect& box, int align) {
    QImage image = blank(box.size() + QSize(20, 10));
    QPainter p(&image);
    p.setPen(Qt::black);
    GridLineText(grid_font()).draw(&p, box, align, text);
    return image;
}

int differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

enum class Scroll { KeysDown, PageDown, WheelDown, WheelUp, BarStep, BarBack, KeysRight };

// A view's window as the screen holds it: the backing store after the blits and partial repaints so far.
QImage on_screen(QWidget* window) {
    return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

QImage repainted(QWidget* window) { return window->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// The same pixels but for the focus frame's antialiased corners, which Qt blends a unit apart when the frame
// was moved rather than drawn again; a stale row or column differs by far more.
bool same_picture(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            if (std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 || std::abs(qBlue(p) - qBlue(q)) > 1)
                return false;
        }
    return true;
}

}  // namespace

Q_DECLARE_METATYPE(Scroll)

class TestGridDelegate : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void same_pixels_as_qt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("align");
        const int left = Qt::AlignLeft | Qt::AlignVCenter, right = Qt::AlignRight | Qt::AlignVCenter;
        QTest::newRow("number right") << QStringLiteral("-1234567.891") << 120 << right;
        QTest::newRow("kerned pairs") << QStringLiteral("AV To Wa Ty LT Fa") << 200 << left;
        QTest::newRow("bool") << QStringLiteral("False") << 80 << left;
        QTest::newRow("ligatures") << QStringLiteral("office ff fl") << 200 << left;
        QTest::newRow("elided") << QStringLiteral("a very long text that will be elided") << 90 << left;
        QTest::newRow("elided right") << QStringLiteral("customer_123456789") << 60 << right;
        QTest::newRow("elided kerned") << QStringLiteral("AVAVAVAVAVAVAVAVAVAV") << 70 << left;
        QTest::newRow("centred") << QStringLiteral("north") << 100 << int(Qt::AlignHCenter | Qt::AlignVCenter);
        QTest::newRow("Latin-1") << QStringLiteral("Töne à l'été ±5 µs") << 200 << left;
        QTest::newRow("line break") << QStringLiteral("l1\nl2") << 100 << left;
        QTest::newRow("no room for the ellipsis") << QStringLiteral("12345") << 3 << left;
        QTest::newRow("not Latin-1") << QStringLiteral("日本 €5") << 100 << left;
    }
    void same_pixels_as_qt() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QFETCH(int, align);
        const QRect box(4, 3, width, 20);
        const QImage qt = by_qt(text, box, align), grid = by_grid(text, box, align);
        QCOMPARE(differing_pixels(qt, grid), 0);
    }

    // The grid's own lines, selection and row numbers: as a stock table view (its grid, its row header, the
    // same cell painter's text) draws them.
    void view_as_stock_view() {
        QStandardItemModel model(30, 4);
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 4; ++c) {
                model.setData(model.index(r, c), QStringLiteral("r%1 Va %2").arg(r).arg(c * 1.5));
                model.setData(model.index(r, c), int(Qt::AlignVCenter | (c % 2 ? Qt::AlignRight : Qt::AlignLeft)),
                              Qt::TextAlignmentRole);
            }
        QTableView ours, stock;
        set_up_grid_view(&ours, grid_font());
        // The stock view: Qt's grid and row header, the cell painter drawing text through Qt's path.
        set_up_grid_view(&stock, grid_font());
        stock.setVerticalHeader(new QHeaderView(Qt::Vertical, &stock));
        stock.verticalHeader()->setSectionsClickable(true);
        stock.verticalHeader()->setHighlightSections(true);
        stock.verticalHeader()->setDefaultSectionSize(ours.verticalHeader()->defaultSectionSize());
        stock.setShowGrid(true);
        stock.setItemDelegate(new QStyledItemDelegate(&stock));
        for (QTableView* v : {&ours, &stock}) {
            v->setModel(&model);
            v->resize(500, 300);
            v->setColumnWidth(1, 40);
            v->show();
            v->selectionModel()->select(model.index(2, 1), QItemSelectionModel::Select);
        }
        QVERIFY(QTest::qWaitForWindowExposed(&ours));
        QVERIFY(QTest::qWaitForWindowExposed(&stock));
        const QImage a = ours.grab().toImage(), b = stock.grab().toImage();
        // Row header and grid lines: the left strip (numbers) and the lines' pixels match exactly.
        const int header = ours.verticalHeader()->width();
        QCOMPARE(stock.verticalHeader()->width(), header);
        QCOMPARE(differing_pixels(a.copy(0, 0, header, a.height()), b.copy(0, 0, header, b.height())), 0);
        const int line_x = ours.columnViewportPosition(0) + ours.columnWidth(0) - 1 + header + ours.frameWidth();
        const int line_y = ours.rowViewportPosition(0) + ours.rowHeight(0) - 1 + ours.horizontalHeader()->height() + ours.frameWidth();
        for (int y = line_y + 2; y < a.height() - 20; y += 7) QCOMPARE(a.pixel(line_x, y), b.pixel(line_x, y));
        for (int x = header + 2; x < a.width() - 40; x += 7) QCOMPARE(a.pixel(x, line_y), b.pixel(x, line_y));
    }

    // The cells' background, which the grid fills itself in bands of rows for a solid base colour: the whole
    // view, the empty space past the last row and column included, as Qt's own fill of the viewport draws it,
    // for solid, translucent and gradient bases, and after the palette changed on a shown view.
    void background_as_qt_fills_it_data() {
        QTest::addColumn<QBrush>("base");
        QTest::addColumn<bool>("after_shown");
        QTest::addColumn<bool>("ours");  // the grid fills it (a solid, opaque brush), else Qt does
        QLinearGradient gradient(0, 0, 0, 300);
        gradient.setColorAt(0, QColor(250, 240, 200));
        gradient.setColorAt(1, QColor(40, 60, 90));
        QTest::newRow("style's base") << QBrush() << false << true;
        QTest::newRow("dark base") << QBrush(QColor(30, 35, 48)) << false << true;
        QTest::newRow("translucent base") << QBrush(QColor(200, 30, 30, 90)) << false << false;
        QTest::newRow("gradient base") << QBrush(gradient) << false << false;
        QTest::newRow("dark base, set when shown") << QBrush(QColor(30, 35, 48)) << true << true;
        QTest::newRow("gradient, set when shown") << QBrush(gradient) << true << false;
    }
    void background_as_qt_fills_it() {
        QFETCH(QBrush, base);
        QFETCH(bool, after_shown);
        QFETCH(bool, ours);
        QStandardItemModel model(5, 3);
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c) model.setData(model.index(r, c), QStringLiteral("r%1 c%2").arg(r).arg(c));
        QTableView grid, stock;
        const auto set_base = [&](QTableView& v) {
            if (base.style() == Qt::NoBrush) return;
            QPalette palette = v.palette();
            palette.setBrush(QPalette::Base, base);
            v.setPalette(palette);
        };
        for (QTableView* v : {&grid, &stock}) {
            set_up_grid_view(v, grid_font());
            v->setModel(&model);
            v->resize(520, 360);
            if (!after_shown) set_base(*v);
            v->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
            if (after_shown) set_base(*v);
        }
        // The stock view's viewport paints its background as Qt paints any other.
        stock.viewport()->setAttribute(Qt::WA_OpaquePaintEvent, false);
        QCOMPARE(grid.viewport()->testAttribute(Qt::WA_OpaquePaintEvent), ours);
        const QImage a = repainted(&grid), b = repainted(&stock);
        QCOMPARE(differing_pixels(a, b), 0);
        // The screen too, after a repaint of the cells alone.
        grid.viewport()->repaint();
        stock.viewport()->repaint();
        QCOMPARE(differing_pixels(on_screen(&grid), on_screen(&stock)), 0);
    }

    // The cells through the grid's own style (which skips the empty row panels) as through the application's:
    // plain, with a selected and current cell, on alternating rows (their panels drawn), disabled.
    void cells_as_app_style_draws_them_data() {
        QTest::addColumn<QString>("state");
        for (const char* state : {"plain", "selected", "alternating rows", "alternating, selected", "disabled"})
            QTest::newRow(state) << QString::fromLatin1(state);
    }
    void cells_as_app_style_draws_them() {
        QFETCH(QString, state);
        QStandardItemModel model(60, 6);
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c) {
                model.setData(model.index(r, c), QStringLiteral("r%1 Va %2").arg(r).arg(c * 1.5));
                model.setData(model.index(r, c), int(Qt::AlignVCenter | (c % 2 ? Qt::AlignRight : Qt::AlignLeft)),
                              Qt::TextAlignmentRole);
            }
        QTableView grid, stock;
        for (QTableView* v : {&grid, &stock}) {
            set_up_grid_view(v, grid_font());
            v->setModel(&model);
            v->resize(520, 360);
        }
        stock.setStyle(nullptr);
        QVERIFY(grid.style() != stock.style());
        for (QTableView* v : {&grid, &stock}) {
            if (state.contains(QLatin1String("alternating"))) v->setAlternatingRowColors(true);
            if (state.contains(QLatin1String("selected"))) v->setCurrentIndex(model.index(3, 2));
            if (state == QLatin1String("disabled")) v->setEnabled(false);
            v->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
        }
        QCOMPARE(grid.selectionModel()->selectedIndexes(), stock.selectionModel()->selectedIndexes());
        QCOMPARE(differing_pixels(repainted(&grid), repainted(&stock)), 0);
        grid.viewport()->repaint();
        stock.viewport()->repaint();
        QCOMPARE(differing_pixels(on_screen(&grid), on_screen(&stock)), 0);
    }

    // The grid's vertical scroll bar, which it draws in bands of rows: as the style draws the same bar whole
    // (the view's bar given back the application's style), short and tall, at rest, hovered, with its
    // slider or an arrow pressed, and disabled.
    void scroll_bar_as_style_draws_it_data() {
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("state");
        for (int height : {80, 130, 300, 777})
            for (const char* state : {"rest", "hover slider", "hover groove", "press slider", "press arrow", "disabled"})
                QTest::newRow(qPrintable(QStringLiteral("%1 px, %2").arg(height).arg(QLatin1String(state))))
                    << height << QString::fromLatin1(state);
        QTest::newRow("1200 px, after a scroll") << 1200 << QStringLiteral("scrolled");
        QTest::newRow("300 px, translucent button colour") << 300 << QStringLiteral("translucent");
    }
    void scroll_bar_as_style_draws_it() {
        QFETCH(int, height);
        QFETCH(QString, state);
        QStandardItemModel model(2000, 3);
        for (int r = 0; r < model.rowCount(); ++r) model.setData(model.index(r, 0), r);
        QTableView grid, stock;
        for (QTableView* v : {&grid, &stock}) {
            set_up_grid_view(v, grid_font());
            v->setModel(&model);
            v->resize(300, height);
        }
        stock.verticalScrollBar()->setStyle(nullptr);
        QVERIFY(grid.verticalScrollBar()->style() != stock.verticalScrollBar()->style());
        for (QTableView* v : {&grid, &stock}) {
            v->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
        }
        QScrollBar *a = grid.verticalScrollBar(), *b = stock.verticalScrollBar();
        QCOMPARE(a->geometry(), b->geometry());
        QCOMPARE(a->maximum(), b->maximum());
        QVERIFY(a->height() > 40);
        const auto slider_at = [](QScrollBar* bar) {
            QStyleOptionSlider opt;
            opt.initFrom(bar);
            opt.orientation = bar->orientation();
            opt.minimum = bar->minimum();
            opt.maximum = bar->maximum();
            opt.sliderPosition = bar->sliderPosition();
            opt.sliderValue = bar->value();
            opt.pageStep = bar->pageStep();
            return bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar).center();
        };
        for (QScrollBar* bar : {a, b}) {
            bar->setValue(bar->maximum() / 3);
            const QPoint slider = slider_at(bar), groove(bar->width() / 2, bar->height() - 30);
            if (state == QLatin1String("hover slider") || state == QLatin1String("hover groove")) {
                const QPoint at = state == QLatin1String("hover slider") ? slider : groove;
                QHoverEvent hover(QEvent::HoverMove, at, bar->mapToGlobal(at), QPoint(-1, -1));
                QApplication::sendEvent(bar, &hover);
            } else if (state == QLatin1String("press slider")) {
                QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, slider);
            } else if (state == QLatin1String("press arrow")) {
                QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 3));
            } else if (state == QLatin1String("disabled")) {
                bar->setEnabled(false);
            } else if (state == QLatin1String("translucent")) {
                QPalette palette = bar->palette();
                palette.setColor(QPalette::Button, QColor(200, 30, 30, 90));
                bar->setPalette(palette);
            } else if (state == QLatin1String("scrolled")) {
                for (int i = 0; i < 5; ++i) bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
            }
        }
        QCOMPARE(a->value(), b->value());
        QCOMPARE(a->isSliderDown(), b->isSliderDown());
        const QImage ours = a->grab().toImage(), theirs = b->grab().toImage();
        QCOMPARE(differing_pixels(ours, theirs), 0);
        // The window as a whole too, as the screen shows it after the bars repainted.
        a->repaint();
        b->repaint();
        QCOMPARE(differing_pixels(on_screen(&grid), on_screen(&stock)), 0);
        for (QScrollBar* bar : {a, b})
            if (bar->isSliderDown() || state == QLatin1String("press arrow"))
                QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 3));
    }

    // Scrolled by keys, wheel and scroll bar, a step at a time: the screen (the moved pixels and the exposed
    // rows painted alone) shows what a full repaint of the view draws, so no scroll leaves stale pixels.
    void scrolled_view_as_full_repaint_data() {
        QTest::addColumn<Scroll>("scroll");
        QTest::addColumn<int>("steps");
        QTest::newRow("keys down") << Scroll::KeysDown << 40;
        QTest::newRow("page down") << Scroll::PageDown << 4;
        QTest::newRow("wheel down") << Scroll::WheelDown << 6;
        QTest::newRow("wheel up") << Scroll::WheelUp << 6;
        QTest::newRow("scroll bar step") << Scroll::BarStep << 12;
        QTest::newRow("scroll bar back") << Scroll::BarBack << 12;
        QTest::newRow("keys right") << Scroll::KeysRight << 12;
    }
    void scrolled_view_as_full_repaint() {
        QFETCH(Scroll, scroll);
        QFETCH(int, steps);
        // Every row and column differs from its neighbours, so a row left where another belongs shows.
        QStandardItemModel model(400, 12);
        for (int r = 0; r < model.rowCount(); ++r)
            for (int c = 0; c < model.columnCount(); ++c) {
                model.setData(model.index(r, c), c % 3 ? QStringLiteral("%1.%2").arg(r * 7919 % 1000).arg(c)
                                                       : QStringLiteral("r%1 Wave %2").arg(r).arg(c));
                model.setData(model.index(r, c), int(Qt::AlignVCenter | (c % 2 ? Qt::AlignRight : Qt::AlignLeft)),
                              Qt::TextAlignmentRole);
            }
        QTableView view;
        set_up_grid_view(&view, grid_font());
        view.setModel(&model);
        view.resize(520, 320);
        view.show();
        view.activateWindow();
        view.setFocus();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setCurrentIndex(model.index(scroll == Scroll::WheelUp || scroll == Scroll::BarBack ? 200 : 0, 0));
        if (scroll == Scroll::WheelUp || scroll == Scroll::BarBack)
            view.scrollTo(model.index(200, 0), QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(same_picture(on_screen(&view), repainted(&view)), 10000);
        QScrollBar* bar = view.verticalScrollBar();
        const int first = bar->value(), first_x = view.horizontalScrollBar()->value();
        const QPoint middle = view.viewport()->rect().center();
        for (int i = 0; i < steps; ++i) {
            switch (scroll) {
            case Scroll::KeysDown: QTest::keyClick(view.viewport(), Qt::Key_Down); break;
            case Scroll::PageDown: QTest::keyClick(view.viewport(), Qt::Key_PageDown); break;
            case Scroll::KeysRight: QTest::keyClick(view.viewport(), Qt::Key_Right); break;
            case Scroll::WheelDown:
            case Scroll::WheelUp: {
                const int delta = scroll == Scroll::WheelDown ? -120 : 120;
                QWheelEvent wheel(middle, view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, delta), Qt::NoButton,
                                  Qt::NoModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(view.viewport(), &wheel);
                break;
            }
            case Scroll::BarStep: bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); break;
            case Scroll::BarBack: bar->triggerAction(QAbstractSlider::SliderSingleStepSub); break;
            }
            QTRY_VERIFY_WITH_TIMEOUT(same_picture(on_screen(&view), repainted(&view)), 10000);
        }
        // The steps did scroll, by less than a screen (a blit, not a full repaint).
        if (scroll == Scroll::KeysRight) {
            QVERIFY(view.horizontalScrollBar()->value() > first_x);
        } else {
            QVERIFY(bar->value() != first);
        }
    }
};

VNT_TEST_MAIN(TestGridDelegate)
#include "test_grid_delegate.moc"
