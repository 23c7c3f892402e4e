// Draws every PNG of the embedded resource tree listed in rc/manifest.tsv, at its exact pixel size.
// Not part of the application build. Build and run it once from the repository root:
//
//   g++ -std=c++20 -O1 -fPIC rc/generator/generate_images.cpp -o /tmp/vnt-gen-images \
//       $(pkg-config --cflags --libs Qt6Gui) && QT_QPA_PLATFORM=offscreen /tmp/vnt-gen-images rc
//
// Glyphs are plain shapes in one style: dark strokes for the light theme, light strokes for the dark
// theme ("_dark" in mini/ and other/, "_light" in formula/, table_white, bgDark, titleDark). Services,
// engines and data sources are neutral tiles carrying the kind's name or initials. Every image
// carries a faint marker (the file's line in the manifest, in the alpha of the last two
// pixels) so no two files are equal.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// Turns each PNG row of the manifest into an image file at the row's own size. main reads a row
// and calls draw, which picks a look from the folder and stem: gradient, title, divider, labelled
// tile or, failing those, a glyph. draw_glyph maps the stem to calls on Pen, whose shapes use a 32
// x 32 box that draw has already scaled and centred. Pen, draw and the glyph code share one
// QPainter, so pen, brush and transform stay set until the next call changes them. main then
// stamps the marker and saves; a stem without a glyph ends the whole run.
const QColor kInkLight(0x37, 0x47, 0x4f);   // strokes on light backgrounds
const QColor kInkDark(0xec, 0xef, 0xf1);    // strokes on dark backgrounds
// Accent colours are the same in both themes; what changes between a light and a dark variant of a
// glyph is the ink.
const QColor kBlue(0x1e, 0x88, 0xe5);
const QColor kGreen(0x43, 0xa0, 0x47);
const QColor kRed(0xe5, 0x39, 0x35);
const QColor kOrange(0xfb, 0x8c, 0x00);
// Tile colours do not depend on the theme either: draw_tile is not told whether the image is a
// dark variant.
const QColor kTile(0xcf, 0xd8, 0xdc);
const QColor kTileEdge(0x90, 0xa4, 0xae);
const QColor kTileText(0x26, 0x32, 0x38);
// If this family is not installed, Qt substitutes another one, with other glyph widths. Pen::text
// measures with the font it really gets, so labels are still shrunk to their boxes, but the images
// come out different.
const QString kFont = QStringLiteral("DejaVu Sans");

// Drawing helper over a painter it does not own: it keeps a reference, so it must not outlive that
// painter. Coordinates and stroke widths go through the painter's transform. In a 16 x 16 image
// the scale is 0.5, so the default width of 2.4 becomes 1.2 pixels.
struct Pen {
    QPainter& p;
    QColor ink;
    double width = 2.4;

    // Sets up outline drawing: a round-capped pen and no brush, so closed shapes drawn next stay
    // hollow. It draws nothing itself and holds until the next stroke, fill or text. A negative w
    // selects the Pen's own width.
    void stroke(const QColor& c, double w = -1) {
        QPen pen(c, w < 0 ? width : w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
    }
    void ink_stroke(double w = -1) { stroke(ink, w); }
    // The opposite of stroke: solid shapes without an outline. Lines drawn after it are invisible
    // until stroke or ink_stroke sets a pen again.
    void fill(const QColor& c) {
        p.setPen(Qt::NoPen);
        p.setBrush(c);
    }
    void line(double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
    // Draws the shaft, then two head strokes from the tip, each turned 2.6 radians (about 149
    // degrees) from the direction of travel, so they point backwards. For (27,16) to (5,16) with
    // head 8 they end near (11.9, 11.9) and (11.9, 20.1). The colour and width are those of the
    // stroke set before the call.
    void arrow(double x1, double y1, double x2, double y2, double head = 6) {
        line(x1, y1, x2, y2);
        const double a = std::atan2(y2 - y1, x2 - x1);
        for (double d : {2.6, -2.6})
            line(x2, y2, x2 + head * std::cos(a + d), y2 + head * std::sin(a + d));
    }
    // Centres t in r. The size starts at px, rounded and at least 1, and drops one step at a time
    // until the width fits or 4 is reached; height is not tested, and a text still too wide at 4
    // runs over the box. An invalid colour means the ink. Afterwards the painter holds a plain pen
    // of width 1, so a caller that goes on with lines must call stroke again.
    void text(const QString& t, const QRectF& r, double px, bool bold = true, const QColor& c = QColor()) {
        QFont f(kFont);
        f.setPixelSize(std::max(1, int(std::lround(px))));
        f.setBold(bold);
        // Shrink until it fits the box.
        while (f.pixelSize() > 4 && QFontMetricsF(f).horizontalAdvance(t) > r.width()) f.setPixelSize(f.pixelSize() - 1);
        p.setFont(f);
        p.setPen(c.isValid() ? c : ink);
        p.drawText(r, Qt::AlignCenter, t);
    }
    // Shapes in a 32 x 32 design box.
    void folder(bool plus = false) {
        ink_stroke();
        QPainterPath path;
        path.moveTo(4, 9);
        path.lineTo(12, 9);
        path.lineTo(15, 12);
        path.lineTo(28, 12);
        path.lineTo(28, 26);
        path.lineTo(4, 26);
        path.closeSubpath();
        p.drawPath(path);
        // The plus is centred on (16, 19), the middle of the folder's body, which spans 12 to 26
        // vertically.
        if (plus) {
            stroke(kGreen);
            line(16, 15, 16, 23);
            line(12, 19, 20, 19);
        }
    }
    // A page with its top right corner cut off. Callers that put their own content on the page
    // pass false, which leaves out the three text lines that would run through it.
    void doc(bool lines = true) {
        ink_stroke();
        QPainterPath path;
        path.moveTo(8, 4);
        path.lineTo(20, 4);
        path.lineTo(25, 9);
        path.lineTo(25, 28);
        path.lineTo(8, 28);
        path.closeSubpath();
        p.drawPath(path);
        if (lines)
            for (int y : {12, 17, 22}) line(12, y, 21, y);
    }
    void cloud(double dy = 0) {
        ink_stroke();
        // Three arcs, clockwise from the bottom of the left lobe, (8, 23), to the bottom of the
        // right one, (24, 23); arcTo joins the gaps with straight lines and closing the path makes
        // the flat base. Angles are in whole degrees here, while drawArc counts sixteenths of a
        // degree. With dy 0 the cloud spans 7 to 23 vertically.
        QPainterPath path;
        path.moveTo(8, 23 + dy);
        path.arcTo(QRectF(3, 14 + dy, 10, 9), 270, -180);
        path.arcTo(QRectF(8, 7 + dy, 14, 13), 160, -150);
        path.arcTo(QRectF(19, 13 + dy, 10, 10), 90, -180);
        path.closeSubpath();
        p.drawPath(path);
    }
    void cylinder() {
        ink_stroke();
        p.drawEllipse(QRectF(7, 4, 18, 7));
        line(7, 7.5, 7, 24.5);
        line(25, 7.5, 25, 24.5);
        // From 180 degrees, 180 counter-clockwise passes through the bottom, so this is the front
        // half of the base's rim. The second arc is the same curve 8 units higher, a band around
        // the body.
        p.drawArc(QRectF(7, 21, 18, 7), 180 * 16, 180 * 16);
        p.drawArc(QRectF(7, 13, 18, 7), 180 * 16, 180 * 16);
    }
    // Draws the frame and then the inner dividers, one fewer than the rows and columns, so a count
    // of 1 adds none. For 3 rows in a box from y 6 with height 20, the lines lie at about 12.7 and
    // 19.3.
    void grid(const QRectF& r, int rows, int cols, const QColor& c) {
        stroke(c);
        p.drawRect(r);
        for (int i = 1; i < rows; ++i) line(r.left(), r.top() + r.height() * i / rows, r.right(), r.top() + r.height() * i / rows);
        for (int i = 1; i < cols; ++i) line(r.left() + r.width() * i / cols, r.top(), r.left() + r.width() * i / cols, r.bottom());
    }
    void column(double x, const QColor& c) {
        stroke(c);
        p.drawRect(QRectF(x, 5, 8, 22));
        line(x, 11, x + 8, 11);
    }
    // Two circles and eight teeth, 45 degrees apart. A tooth runs from 0.85 r, on the outer
    // circle, to 1.25 r, so the gear is larger than r: with r 9 it reaches 11.25 from its centre.
    // Keep that in mind when placing it near an edge.
    void gear(double cx = 16, double cy = 16, double r = 9) {
        ink_stroke();
        p.drawEllipse(QPointF(cx, cy), r * 0.45, r * 0.45);
        p.drawEllipse(QPointF(cx, cy), r * 0.85, r * 0.85);
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4;
            line(cx + r * 0.85 * std::cos(a), cy + r * 0.85 * std::sin(a), cx + r * 1.25 * std::cos(a),
                 cy + r * 1.25 * std::sin(a));
        }
    }
    void funnel(const QColor& c) {
        stroke(c);
        QPainterPath path;
        path.moveTo(4, 6);
        path.lineTo(28, 6);
        path.lineTo(19, 16);
        path.lineTo(19, 26);
        path.lineTo(13, 23);
        path.lineTo(13, 16);
        path.closeSubpath();
        p.drawPath(path);
    }
    void cross(double x1, double y1, double x2, double y2, const QColor& c) {
        stroke(c);
        line(x1, y1, x2, y2);
        line(x1, y2, x2, y1);
    }
    void check(const QColor& c) {
        stroke(c, width * 1.3);
        line(6, 17, 13, 24);
        line(13, 24, 26, 8);
    }
    void play(const QColor& c) {
        fill(c);
        QPolygonF tri({QPointF(9, 5), QPointF(26, 16), QPointF(9, 27)});
        p.drawPolygon(tri);
    }
    void link(const QColor& c) {
        stroke(c);
        // The rotation has to be undone before returning, because the connection glyphs draw their
        // badge right afterwards in unrotated coordinates. Inside it the two capsules run from -13
        // to 1 and from -1 to 13, overlapping by 2 so that they look chained.
        p.save();
        p.translate(16, 16);
        p.rotate(-45);
        p.drawRoundedRect(QRectF(-13, -4.5, 14, 9), 4.5, 4.5);
        p.drawRoundedRect(QRectF(-1, -4.5, 14, 9), 4.5, 4.5);
        p.restore();
    }
    void magnifier() {
        ink_stroke();
        p.drawEllipse(QPointF(13, 13), 8, 8);
        stroke(ink, width * 1.4);
        line(19, 19, 27, 27);
    }
    void clock() {
        ink_stroke();
        p.drawEllipse(QPointF(16, 16), 12, 12);
        line(16, 16, 16, 9);
        line(16, 16, 21, 19);
    }
    // An invalid colour means the ink. The badge uses in draw_glyph leave the offsets at 0 and
    // place the pencil with the painter's translate and scale, which also makes its stroke
    // thinner.
    void pencil(double dx = 0, double dy = 0, const QColor& c = QColor()) {
        stroke(c.isValid() ? c : ink);
        QPolygonF body({QPointF(22 + dx, 4 + dy), QPointF(28 + dx, 10 + dy), QPointF(12 + dx, 26 + dy),
                        QPointF(5 + dx, 27 + dy), QPointF(6 + dx, 20 + dy)});
        p.drawPolygon(body);
    }
    void circular_arrow(bool clockwise) {
        ink_stroke();
        // drawArc sweeps counter-clockwise for positive spans, so the clockwise arrow is drawn
        // from its tip backwards: from 100 degrees through 290 to 30, leaving a 70 degree gap
        // ahead of the tip. The other direction is its mirror image, from 80 degrees. The arrow
        // below puts the head on the arc's start, so the angles and its coordinates must change
        // together.
        p.drawArc(QRectF(6, 6, 20, 20), clockwise ? 100 * 16 : 80 * 16, clockwise ? 290 * 16 : -290 * 16);
        if (clockwise)
            arrow(11, 7.2, 14.5, 6.2, 5);
        else
            arrow(21, 7.2, 17.5, 6.2, 5);
    }
    void bars(bool horizontal, const QColor& c) {
        fill(c);
        // Bar lengths in design units. Vertical bars start at 27 - v and end on 27, just above the
        // axis at 28; the longest, 22, reaches up to 5. A longer value than 27 would leave the
        // box.
        const double v[] = {10, 18, 14, 22};
        for (int i = 0; i < 4; ++i) {
            if (horizontal)
                p.drawRect(QRectF(5, 5 + i * 6, v[i], 4));
            else
                p.drawRect(QRectF(5 + i * 6, 27 - v[i], 4, v[i]));
        }
        ink_stroke(1.5);
        if (horizontal)
            line(4, 4, 4, 29);
        else
            line(3, 28, 29, 28);
    }
    void line_chart(const QColor& c) {
        ink_stroke(1.5);
        line(4, 4, 4, 28);
        line(4, 28, 29, 28);
        stroke(c);
        QPolygonF pts({QPointF(6, 23), QPointF(12, 15), QPointF(18, 19), QPointF(27, 7)});
        p.drawPolyline(pts);
    }
    void bell(const QColor& c) {
        stroke(c);
        QPainterPath path;
        path.moveTo(3, 26);
        path.cubicTo(10, 26, 11, 5, 16, 5);
        path.cubicTo(21, 5, 22, 26, 29, 26);
        p.drawPath(path);
        ink_stroke(1.5);
        line(3, 28, 29, 28);
    }
    void trash(const QColor& c) {
        stroke(c);
        line(6, 8, 26, 8);
        line(13, 8, 13, 5);
        line(13, 5, 19, 5);
        line(19, 5, 19, 8);
        QPolygonF bin({QPointF(8, 8), QPointF(10, 28), QPointF(22, 28), QPointF(24, 8)});
        // A polyline, not a polygon: the bin's open top lies on the lid line at y 8, which is
        // already drawn.
        p.drawPolyline(bin);
        line(14, 12, 14, 24);
        line(18, 12, 18, 24);
    }
    void tray_arrow(bool up, const QColor& c) {
        ink_stroke();
        QPolygonF tray({QPointF(5, 20), QPointF(5, 27), QPointF(27, 27), QPointF(27, 20)});
        p.drawPolyline(tray);
        stroke(c);
        if (up)
            arrow(16, 22, 16, 4);
        else
            arrow(16, 4, 16, 22);
    }
    void power(const QColor& c) {
        stroke(c);
        p.drawArc(QRectF(6, 7, 20, 20), 120 * 16, -240 * 16 + 0);
        p.drawArc(QRectF(6, 7, 20, 20), 60 * 16, -300 * 16);
        line(16, 4, 16, 15);
    }
    void person() {
        ink_stroke();
        p.drawEllipse(QPointF(16, 10), 5, 5);
        // The first 180 degrees are the upper half of the ellipse, so the shoulders rise to y 18
        // and end at y 27.
        p.drawArc(QRectF(6, 18, 20, 18), 0, 180 * 16);
    }
    void key(const QColor& c) {
        stroke(c);
        p.drawEllipse(QPointF(10, 16), 5, 5);
        line(15, 16, 28, 16);
        line(24, 16, 24, 21);
        line(28, 16, 28, 20);
    }
    void envelope() {
        ink_stroke();
        p.drawRect(QRectF(4, 8, 24, 17));
        QPolygonF v({QPointF(4, 8), QPointF(16, 18), QPointF(28, 8)});
        p.drawPolyline(v);
    }
    void window() {
        ink_stroke();
        p.drawRoundedRect(QRectF(3, 5, 26, 22), 2, 2);
        line(3, 10, 29, 10);
        fill(ink);
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(6 + i * 3, 7.5), 0.9, 0.9);
    }
    void nodes(const QColor& c) {
        // Links go first so that the filled dots cover their ends.
        ink_stroke(1.6);
        line(16, 8, 7, 24);
        line(16, 8, 25, 24);
        line(7, 24, 25, 24);
        fill(c);
        for (QPointF pt : {QPointF(16, 8), QPointF(7, 24), QPointF(25, 24)}) p.drawEllipse(pt, 3.5, 3.5);
    }
    // Rows are 6 apart starting at y 7. Four rows end at 25; a fifth would be centred on 31 and
    // its dot would be cut by the edge of the box.
    void list_lines(int n, const QColor& c) {
        ink_stroke();
        for (int i = 0; i < n; ++i) line(11, 7 + i * 6, 27, 7 + i * 6);
        fill(c);
        for (int i = 0; i < n; ++i) p.drawEllipse(QPointF(6, 7 + i * 6), 2, 2);
    }
    // Takes both colours from the caller and ignores the ink, so the logo looks the same in light
    // and dark variants.
    void vlogo(const QColor& bg, const QColor& fg) {
        fill(bg);
        p.drawRoundedRect(QRectF(1, 1, 30, 30), 7, 7);
        stroke(fg, 3.6);
        QPolygonF v({QPointF(8, 8), QPointF(16, 25), QPointF(24, 8)});
        p.drawPolyline(v);
    }
};

// True means the image is meant for a dark background and gets the light ink. The folder is
// compared as a whole path, so a "_light" suffix counts in img/formula and nowhere else. "_dark"
// may also stand inside the stem, as in exp_divider_dark_left.
bool is_dark_variant(const QString& folder, const QString& stem) {
    if (stem.endsWith(QLatin1String("_dark")) || stem.contains(QLatin1String("_dark_"))) return true;
    if (folder == QLatin1String("img/formula") && stem.endsWith(QLatin1String("_light"))) return true;
    return stem == QLatin1String("table_white") || stem == QLatin1String("bgDark") || stem == QLatin1String("titleDark");
}

// Removes the theme suffix from its own copy of the stem, so both variants reach the same glyph:
// "folder_dark" gives "folder". The suffixes are tried once each, "_dark" first, and a "_dark_" in
// the middle stays.
QString base_stem(QString stem) {
    for (const char* suffix : {"_dark", "_light"})
        if (stem.endsWith(QLatin1String(suffix))) stem.chop(int(qstrlen(suffix)));
    return stem;
}

// Services, engines and data sources: neutral tiles with a name or initials.
const QHash<QString, QString>& tile_labels() {
    // Built on the first call and kept for the rest of the run. Keys are the last folder and the
    // stem, as draw composes them, with the theme suffix still on: "mini/python" is a tile, but
    // "mini/python_dark" would need its own entry, or it goes on to draw_glyph, which has no such
    // name.
    static const QHash<QString, QString> labels = {
        {"explorer_types/athena", "ATH"},     {"explorer_types/cloud-data", "CLD"},
        {"explorer_types/cloudera", "CDR"},   {"explorer_types/cockroachdb", "CRDB"},
        {"explorer_types/db2", "DB2"},        {"explorer_types/dynamodb", "DDB"},
        {"explorer_types/elasticsearch", "ES"}, {"explorer_types/hana", "HANA"},
        {"explorer_types/hive", "HIVE"},      {"explorer_types/mssql", "MS"},
        {"explorer_types/mysql", "MY"},       {"explorer_types/opensearch", "OS"},
        {"explorer_types/oracle", "ORA"},     {"explorer_types/postgresql", "PG"},
        {"explorer_types/redshift", "RS"},    {"explorer_types/s3", "S3"},
        {"explorer_types/snowflake", "SF"},   {"explorer_types/sqlite", "LITE"},
        {"explorer_types/teradata", "TD"},    {"explorer_types/trino", "TRN"},
        {"logos/airflow_logo", "Airflow"},    {"logos/aws_cloud", "AWS"},
        {"logos/dask_logo", "Dask"},          {"logos/enterprise_cloud", "Enterprise"},
        {"logos/jupyter_logo", "Jupyter"},    {"logos/local_cloud", "Local"},
        {"logos/open_ai_logo", "GPT"},        {"logos/pandas_logo", "pandas"},
        {"logos/rapids_logo", "RAPIDS"},      {"logos/spark_logo", "Spark"},
        {"logos/vantora_cloud", "Vantora"},
        {"other/aws", "AWS"},                 {"other/docker", "DKR"},
        {"other/k8s", "K8s"},                 {"other/podman", "PDM"},
        {"other/saas", "SaaS"},               {"mini/jupyter", "Jup"},
        {"mini/python", "Py"},                {"toolbar/python", "Py"},
        {"toolbar/mlflow", "ML"},
    };
    return labels;
}

// Works in image pixels, not in the 32 x 32 box, so that a tile can fill an oblong image; draw
// must not have scaled the painter. The half pixel inset puts the 1 pixel border fully inside the
// image. At 64 x 64 a plain label starts at 29 pixels and is shrunk if it is wider than about 54.
void draw_tile(QPainter& p, double w, double h, const QString& label, bool cloud_mark) {
    p.setPen(QPen(kTileEdge, 1.0));
    p.setBrush(kTile);
    const double r = std::min(w, h) * 0.18;
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), r, r);
    Pen g{p, kTileText};
    const double px = std::min(h * 0.45, w * 0.5);
    QRectF box(w * 0.08, 0, w * 0.84, h);
    if (cloud_mark) {
        // Cloud accounts: a small cloud above the label.
        p.save();
        // The cloud's 32-unit box takes half of the shorter side. At 64 x 64, s is 1, the box
        // starts at x 16 and the cloud ends near y 28, clear of the label box that begins at 32.
        const double s = std::min(w, h) / 32.0 * 0.5;
        p.translate(w / 2 - 16 * s, h * 0.08);
        p.scale(s, s);
        Pen c{p, kTileText, 2.4};
        c.cloud();
        // Back to image pixels before the label: its box is computed from w and h, not in the
        // cloud's scaled units.
        p.restore();
        box = QRectF(w * 0.08, h * 0.5, w * 0.84, h * 0.42);
        g.text(label, box, h * 0.28, true);
        return;
    }
    g.text(label, box, px, true);
}

// Glyph of one file, drawn in a 32 x 32 box. Returns false for names without a glyph.
bool draw_glyph(Pen& g, const QString& key, const QString& stem) {
    QPainter& p = g.p;
    const QColor ink = g.ink;
    const QString name = base_stem(stem);
    auto is = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (name == QLatin1String(n)) return true;
        return false;
    };
    if (is({"error"})) {
        g.stroke(kOrange, 2.6);
        QPolygonF tri({QPointF(16, 3), QPointF(30, 28), QPointF(2, 28)});
        p.drawPolygon(tri);
        g.text(QStringLiteral("!"), QRectF(8, 10, 16, 17), 15, true, kOrange);
    } else if (is({"information"})) {
        g.stroke(kBlue, 2.4);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        g.text(QStringLiteral("i"), QRectF(6, 6, 20, 20), 17, true, kBlue);
    } else if (is({"question"})) {
        g.stroke(kBlue, 2.4);
        p.drawEllipse(QPointF(16, 16), 13, 13);
        g.text(QStringLiteral("?"), QRectF(6, 6, 20, 20), 17, true, kBlue);
    } else if (is({"vantora", "vantora_32_32", "vantora_app", "vantora_app_win", "vantora_16"})) {
        g.vlogo(kBlue, QColor(Qt::white));
    } else if (is({"activity"})) {
        g.ink_stroke();
        QPolygonF pulse({QPointF(3, 17), QPointF(10, 17), QPointF(13, 8), QPointF(18, 25), QPointF(21, 17), QPointF(29, 17)});
        p.drawPolyline(pulse);
    } else if (is({"activity_with_comment"})) {
        g.ink_stroke();
        QPolygonF pulse({QPointF(3, 20), QPointF(9, 20), QPointF(12, 12), QPointF(16, 27), QPointF(19, 20), QPointF(22, 20)});
        p.drawPolyline(pulse);
        g.fill(kOrange);
        p.drawEllipse(QPointF(24, 8), 5, 5);
    } else if (is({"activity_log"})) {
        g.doc();
    } else if (is({"add_connection", "edit_connection", "delete_connection"})) {
        // link() leaves the transform as it found it, so the badges below use plain design
        // coordinates in the lower right corner.
        g.link(ink);
        if (name == QLatin1String("add_connection")) {
            g.stroke(kGreen);
            g.line(24, 20, 24, 30);
            g.line(19, 25, 29, 25);
        } else if (name == QLatin1String("edit_connection")) {
            p.save();
            // Shrinks the whole pencil into the corner: its x range of 5 to 28 becomes about 17 to
            // 29, and its y range of 4 to 27 about 16 to 29. Its stroke shrinks by the same
            // factor. Without the restore, later drawing would stay shifted and small.
            p.translate(14, 14);
            p.scale(0.55, 0.55);
            g.pencil(0, 0, kBlue);
            p.restore();
        } else {
            g.cross(20, 20, 29, 29, kRed);
        }
    } else if (is({"back"})) {
        g.ink_stroke(3);
        g.arrow(27, 16, 5, 16, 8);
    } else if (is({"bar-chart", "bar", "statistics"})) {
        g.bars(false, kBlue);
    } else if (is({"barh"})) {
        g.bars(true, kBlue);
    } else if (is({"histogram"})) {
        g.fill(kBlue);
        // The bars are as wide as their spacing, 5, so they touch, unlike those of bars().
        const double v[] = {6, 14, 22, 16, 8};
        for (int i = 0; i < 5; ++i) p.drawRect(QRectF(4 + i * 5, 27 - v[i], 5, v[i]));
        g.ink_stroke(1.5);
        g.line(3, 28, 29, 28);
    } else if (is({"boxplot"})) {
        g.ink_stroke();
        g.line(16, 3, 16, 9);
        g.line(16, 23, 16, 29);
        g.line(11, 3, 21, 3);
        g.line(11, 29, 21, 29);
        g.stroke(kBlue);
        p.drawRect(QRectF(8, 9, 16, 14));
        g.line(8, 15, 24, 15);
    } else if (is({"scatter"})) {
        g.ink_stroke(1.5);
        g.line(4, 4, 4, 28);
        g.line(4, 28, 29, 28);
        g.fill(kBlue);
        for (QPointF pt : {QPointF(9, 22), QPointF(13, 17), QPointF(17, 19), QPointF(20, 12), QPointF(25, 8), QPointF(24, 15)})
            p.drawEllipse(pt, 2, 2);
    } else if (is({"line-chart", "plot"})) {
        g.line_chart(kBlue);
    } else if (is({"bellcurve"})) {
        g.bell(kBlue);
    } else if (is({"cancel"})) {
        g.stroke(kRed);
        p.drawEllipse(QPointF(16, 16), 12, 12);
        g.cross(11, 11, 21, 21, kRed);
    } else if (is({"close"})) {
        g.cross(7, 7, 25, 25, ink);
    } else if (is({"categorical"})) {
        g.fill(kBlue);
        p.drawRect(QRectF(4, 5, 10, 10));
        g.fill(kGreen);
        p.drawRect(QRectF(18, 5, 10, 10));
        g.fill(kOrange);
        p.drawRect(QRectF(11, 18, 10, 10));
    } else if (is({"checked", "check"})) {
        // The green tick is the same in both themes; the plain one follows the ink.
        g.check(name == QLatin1String("checked") ? kGreen : ink);
    } else if (is({"cloud"})) {
        g.cloud(2);
    } else if (is({"cloud-details"})) {
        // Moved up by 3 the cloud ends at y 20, which leaves room for the two lines below it.
        g.cloud(-3);
        g.ink_stroke(1.8);
        g.line(8, 25, 24, 25);
        g.line(8, 29, 18, 29);
    } else if (is({"cloud-worker-config"})) {
        g.cloud(-4);
        p.save();
        p.translate(14, 14);
        // Half size after the shift puts the gear's centre at (22, 22), over the lower right of
        // the raised cloud.
        p.scale(0.5, 0.5);
        g.gear(16, 16, 9);
        p.restore();
    } else if (is({"convert-type"})) {
        g.stroke(kBlue);
        g.arrow(6, 11, 26, 11, 5);
        g.ink_stroke();
        g.arrow(26, 21, 6, 21, 5);
    } else if (is({"copy"})) {
        g.ink_stroke();
        p.drawRect(QRectF(5, 5, 15, 17));
        p.drawRect(QRectF(12, 11, 15, 17));
    } else if (is({"paste"})) {
        g.ink_stroke();
        p.drawRect(QRectF(7, 6, 18, 22));
        g.fill(ink);
        p.drawRect(QRectF(12, 3, 8, 5));
    } else if (is({"crystal-ball"})) {
        g.stroke(kBlue);
        p.drawEllipse(QPointF(16, 14), 10, 10);
        g.ink_stroke();
        g.line(8, 28, 24, 28);
        g.line(11, 24, 21, 24);
    } else if (is({"data_lake"})) {
        g.stroke(kBlue);
        for (int y : {10, 17, 24}) {
            QPainterPath wave;
            wave.moveTo(3, y);
            // Both curves meet at x 16 with the same slope, because the control points on either
            // side, (11, y + 5) and (21, y - 5), lie on one line through it. Moving one without
            // the other puts a kink in the wave.
            wave.cubicTo(8, y - 5, 11, y + 5, 16, y);
            wave.cubicTo(21, y - 5, 24, y + 5, 29, y);
            p.drawPath(wave);
        }
    } else if (is({"dataprep"})) {
        g.ink_stroke();
        for (int i = 0; i < 3; ++i) g.line(5, 8 + i * 8, 27, 8 + i * 8);
        g.fill(kBlue);
        p.drawEllipse(QPointF(11, 8), 3, 3);
        p.drawEllipse(QPointF(22, 16), 3, 3);
        p.drawEllipse(QPointF(15, 24), 3, 3);
    } else if (is({"delete"})) {
        g.trash(ink);
    } else if (is({"delete_column"})) {
        g.column(5, ink);
        g.cross(18, 11, 28, 21, kRed);
    } else if (is({"hide_column"})) {
        g.column(12, ink);
        g.stroke(kRed);
        g.line(6, 27, 26, 5);
    } else if (is({"rename_column"})) {
        g.column(4, ink);
        p.save();
        p.translate(12, 8);
        p.scale(0.65, 0.65);
        g.pencil(0, 0, kBlue);
        p.restore();
    } else if (is({"split_column"})) {
        // The columns cover 3 to 11 and 21 to 29; the short arrow sits in the gap between them.
        g.column(3, ink);
        g.column(21, ink);
        g.stroke(kBlue);
        g.arrow(13, 16, 19, 16, 3);
    } else if (is({"move_left", "move_right"})) {
        const bool left = name == QLatin1String("move_left");
        // The column stands on the side the arrow leaves from, so that the arrow has the rest of
        // the width to itself.
        g.column(left ? 20 : 4, ink);
        g.stroke(kBlue);
        if (left)
            g.arrow(17, 16, 4, 16, 5);
        else
            g.arrow(15, 16, 28, 16, 5);
    } else if (is({"deploy", "launch"})) {
        g.stroke(name == QLatin1String("deploy") ? kGreen : kBlue, 3);
        g.arrow(16, 27, 16, 5, 8);
        if (name == QLatin1String("deploy")) {
            g.ink_stroke();
            g.line(6, 29, 26, 29);
        }
    } else if (is({"download", "download_simple"})) {
        g.tray_arrow(false, kBlue);
    } else if (is({"upload"})) {
        g.tray_arrow(true, kBlue);
    } else if (is({"install_driver"})) {
        g.cylinder();
        g.stroke(kGreen);
        g.arrow(26, 18, 26, 30, 4);
    } else if (is({"engine", "settings"})) {
        g.gear();
    } else if (is({"excel", "excel_export", "excel_import", "table", "table_black", "table_white"})) {
        // Names starting with "table" follow the ink. table_black and table_white thus share this
        // grid and differ through is_dark_variant, which lists table_white; the excel ones are
        // green in both themes.
        const QColor c = name.startsWith(QLatin1String("table")) ? ink : kGreen;
        g.grid(QRectF(4, 6, 24, 20), 3, 3, c);
        if (name == QLatin1String("excel_export")) {
            g.stroke(kBlue);
            g.arrow(16, 16, 30, 30, 5);
        } else if (name == QLatin1String("excel_import")) {
            g.stroke(kBlue);
            g.arrow(30, 30, 16, 16, 5);
        }
    } else if (is({"export"})) {
        g.ink_stroke();
        QPolygonF box({QPointF(20, 6), QPointF(5, 6), QPointF(5, 27), QPointF(20, 27)});
        p.drawPolyline(box);
        g.stroke(kBlue);
        g.arrow(12, 16, 29, 16, 5);
    } else if (is({"open"})) {
        g.folder();
    } else if (is({"new_folder"})) {
        g.folder(true);
    } else if (is({"folder"})) {
        g.folder();
    } else if (is({"filter", "filter_green", "filter_red"})) {
        g.funnel(name == QLatin1String("filter_green") ? kGreen : name == QLatin1String("filter_red") ? kRed : ink);
    } else if (is({"function"})) {
        g.text(QStringLiteral("fx"), QRectF(2, 2, 28, 28), 18, true);
    } else if (is({"udf"})) {
        g.text(QStringLiteral("f(x)"), QRectF(1, 2, 30, 28), 14, true);
    } else if (is({"help"})) {
        g.ink_stroke();
        p.drawEllipse(QPointF(16, 16), 13, 13);
        g.text(QStringLiteral("?"), QRectF(6, 6, 20, 20), 17, true);
    } else if (is({"join"})) {
        g.ink_stroke();
        p.drawEllipse(QPointF(12, 16), 8, 8);
        g.stroke(kBlue);
        p.drawEllipse(QPointF(20, 16), 8, 8);
    } else if (is({"missing"})) {
        // Built by hand because stroke() makes solid lines. It also clears the brush, so that must
        // be done here too, or an earlier fill could colour the square.
        QPen dashed(ink, 2, Qt::DashLine);
        p.setPen(dashed);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(5, 5, 22, 22));
        g.text(QStringLiteral("?"), QRectF(5, 5, 22, 22), 15, true, kOrange);
    } else if (is({"one_hot"})) {
        g.text(QStringLiteral("100"), QRectF(1, 6, 30, 20), 14, true);
    } else if (is({"pivot-table"})) {
        g.grid(QRectF(10, 10, 18, 18), 2, 2, ink);
        g.stroke(kBlue);
        g.arrow(4, 24, 4, 6, 3);
        g.arrow(6, 4, 24, 4, 3);
    } else if (is({"play", "play_orange", "start"})) {
        g.play(name == QLatin1String("play_orange") ? kOrange : kGreen);
    } else if (is({"profile"})) {
        g.doc(false);
        g.fill(kBlue);
        p.drawRect(QRectF(11, 19, 3, 6));
        p.drawRect(QRectF(15, 14, 3, 11));
        p.drawRect(QRectF(19, 17, 3, 8));
    } else if (is({"refresh"})) {
        g.circular_arrow(true);
    } else if (is({"reset"})) {
        g.circular_arrow(false);
    } else if (is({"restart"})) {
        g.circular_arrow(true);
        g.fill(kGreen);
        p.drawPolygon(QPolygonF({QPointF(13, 11), QPointF(21, 16), QPointF(13, 21)}));
    } else if (is({"rename"})) {
        g.text(QStringLiteral("ab"), QRectF(2, 6, 22, 20), 14, true);
        g.stroke(kBlue);
        g.line(26, 6, 26, 26);
    } else if (is({"replicate"})) {
        // The second square covers 12 to 28, and the green plus is centred in it at (20, 20).
        g.ink_stroke();
        p.drawRect(QRectF(4, 4, 16, 16));
        p.drawRect(QRectF(12, 12, 16, 16));
        g.stroke(kGreen);
        g.line(20, 16, 20, 24);
        g.line(16, 20, 24, 20);
    } else if (is({"sample"})) {
        g.fill(ink);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) p.drawEllipse(QPointF(7 + c * 6, 7 + r * 6), 1.6, 1.6);
        // The highlighted points lie on the same grid, one in each row and column, and are larger
        // than the dots below, so they cover them completely. A change of the spacing has to be
        // made in both places.
        g.fill(kBlue);
        for (QPointF pt : {QPointF(13, 7), QPointF(25, 13), QPointF(7, 19), QPointF(19, 25)}) p.drawEllipse(pt, 2.6, 2.6);
    } else if (is({"save"})) {
        g.ink_stroke();
        p.drawRoundedRect(QRectF(5, 5, 22, 22), 2, 2);
        p.drawRect(QRectF(10, 5, 12, 8));
        p.drawRect(QRectF(9, 18, 14, 9));
    } else if (is({"script"})) {
        g.doc(false);
        g.text(QStringLiteral("</>"), QRectF(8, 10, 17, 14), 8, true);
    } else if (is({"sort"})) {
        g.ink_stroke();
        g.arrow(10, 27, 10, 5, 5);
        g.stroke(kBlue);
        g.arrow(22, 5, 22, 27, 5);
    } else if (is({"sort_asc", "sort_desc"})) {
        const bool asc = name == QLatin1String("sort_asc");
        g.fill(ink);
        for (int i = 0; i < 4; ++i) {
            // Ascending gives lengths 5, 9, 13 and 17 from top to bottom, descending the reverse.
            // The longest bar ends at x 21, short of the arrow at 26.
            const double len = asc ? 5 + i * 4 : 17 - i * 4;
            p.drawRect(QRectF(4, 6 + i * 6, len, 3));
        }
        g.stroke(kBlue);
        if (asc)
            g.arrow(26, 27, 26, 5, 5);
        else
            g.arrow(26, 5, 26, 27, 5);
    } else if (is({"sql"})) {
        g.text(QStringLiteral("SQL"), QRectF(1, 4, 30, 24), 12, true);
    } else if (is({"ssh"})) {
        g.ink_stroke();
        p.drawRoundedRect(QRectF(3, 5, 26, 22), 2, 2);
        g.stroke(kGreen);
        QPolygonF prompt({QPointF(8, 11), QPointF(13, 16), QPointF(8, 21)});
        p.drawPolyline(prompt);
        g.line(15, 21, 22, 21);
    } else if (is({"steps"})) {
        g.list_lines(4, kBlue);
    } else if (is({"stop"})) {
        g.fill(kRed);
        p.drawRect(QRectF(7, 7, 18, 18));
    } else if (is({"terminate", "power_on"})) {
        g.power(name == QLatin1String("terminate") ? kRed : kGreen);
    } else if (is({"tree"})) {
        g.ink_stroke();
        g.line(8, 8, 8, 25);
        g.line(8, 16, 16, 16);
        g.line(8, 25, 16, 25);
        g.fill(kBlue);
        p.drawRect(QRectF(4, 3, 8, 6));
        p.drawRect(QRectF(17, 13, 10, 6));
        p.drawRect(QRectF(17, 22, 10, 6));
    } else if (is({"wizard"})) {
        g.ink_stroke(3);
        g.line(5, 27, 20, 12);
        g.stroke(kOrange);
        // Four lines through the centre (24, 8), 45 degrees apart, make a star of eight rays; a
        // full turn would draw them twice.
        for (int i = 0; i < 4; ++i) {
            const double a = i * M_PI / 4;
            g.line(24 - 5 * std::cos(a), 8 - 5 * std::sin(a), 24 + 5 * std::cos(a), 8 + 5 * std::sin(a));
        }
    } else if (is({"abc"})) {
        g.text(QStringLiteral("abc"), QRectF(0, 4, 32, 24), 14, true);
    } else if (is({"hashtag"})) {
        g.text(QStringLiteral("#"), QRectF(2, 2, 28, 28), 22, true);
    } else if (is({"hashtag2"})) {
        g.text(QStringLiteral("#.#"), QRectF(0, 2, 32, 28), 16, true);
    } else if (is({"clock"})) {
        g.clock();
    } else if (is({"calendar"})) {
        // The grid begins at y 9, just under the solid header strip from 5 to 9.
        g.grid(QRectF(5, 9, 22, 18), 3, 3, ink);
        g.fill(ink);
        p.drawRect(QRectF(5, 5, 22, 4));
    } else if (is({"calculator"})) {
        g.ink_stroke();
        p.drawRoundedRect(QRectF(7, 3, 18, 26), 2, 2);
        p.drawRect(QRectF(10, 6, 12, 5));
        g.fill(ink);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) p.drawRect(QRectF(10 + c * 4.5, 14 + r * 4.5, 2.6, 2.6));
    } else if (is({"logical"})) {
        g.text(QStringLiteral("T|F"), QRectF(0, 4, 32, 24), 13, true);
    } else if (is({"text"})) {
        g.text(QStringLiteral("T"), QRectF(2, 2, 28, 28), 22, true);
    } else if (is({"brain"})) {
        g.nodes(kOrange);
    } else if (is({"down-chevron", "up-chevron"})) {
        g.ink_stroke(3);
        if (name == QLatin1String("down-chevron"))
            p.drawPolyline(QPolygonF({QPointF(7, 12), QPointF(16, 21), QPointF(25, 12)}));
        else
            p.drawPolyline(QPolygonF({QPointF(7, 20), QPointF(16, 11), QPointF(25, 20)}));
    } else if (is({"link"})) {
        g.link(ink);
    } else if (is({"notebook"})) {
        g.ink_stroke();
        p.drawRect(QRectF(8, 4, 18, 24));
        // Short strokes across the left edge at x 8, as binding rings.
        for (int y : {8, 14, 20}) g.line(5, y, 11, y);
    } else if (is({"other"})) {
        g.fill(ink);
        for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(8 + i * 8, 16), 2.8, 2.8);
    } else if (is({"pencil"})) {
        g.pencil();
    } else if (is({"redo", "undo"})) {
        g.ink_stroke();
        QPainterPath path;
        // The two cases are mirror images about x 16 (6 and 26 change places), and the arrow's tip
        // lies on the end of the curve. Change both together.
        if (name == QLatin1String("redo")) {
            path.moveTo(6, 26);
            path.cubicTo(6, 12, 16, 10, 26, 12);
            p.drawPath(path);
            g.arrow(20, 10, 26, 12, 6);
        } else {
            path.moveTo(26, 26);
            path.cubicTo(26, 12, 16, 10, 6, 12);
            p.drawPath(path);
            g.arrow(12, 10, 6, 12, 6);
        }
    } else if (stem.startsWith(QLatin1String("sampling-"))) {
        // 9 is the length of "sampling-"; the theme suffix is removed first, so
        // "sampling-top_dark" gives "top". Of the six rows, "top" marks the first two, "bottom"
        // the last two, "random" the second and fifth. Another kind draws six unmarked rows and
        // still counts as a glyph.
        const QString kind = base_stem(stem).mid(9);
        for (int i = 0; i < 6; ++i) {
            bool hit = kind == QLatin1String("all") || (kind == QLatin1String("top") && i < 2) ||
                       (kind == QLatin1String("bottom") && i >= 4) ||
                       (kind == QLatin1String("random") && (i == 1 || i == 4));
            g.stroke(hit ? kBlue : ink, hit ? 3 : 1.6);
            g.line(5, 4 + i * 4.8, 27, 4 + i * 4.8);
        }
    } else if (is({"laptop"})) {
        g.ink_stroke();
        p.drawRoundedRect(QRectF(6, 7, 20, 14), 1.5, 1.5);
        g.line(2, 25, 30, 25);
    } else if (is({"database"})) {
        g.cylinder();
    } else if (is({"browser"})) {
        g.window();
        g.stroke(kBlue, 1.6);
        p.drawEllipse(QPointF(16, 19), 5.5, 5.5);
        g.line(10.5, 19, 21.5, 19);
    } else if (is({"change_password", "forgot_password"})) {
        g.key(ink);
        if (name == QLatin1String("change_password")) {
            p.save();
            // At half size and moved here, the pencil lies between about y 4 and 16, above the
            // key's shaft.
            p.translate(15, 2);
            p.scale(0.5, 0.5);
            g.pencil(0, 0, kBlue);
            p.restore();
        } else {
            g.text(QStringLiteral("?"), QRectF(17, 0, 14, 14), 12, true, kOrange);
        }
    } else if (is({"contact_us"})) {
        g.envelope();
    } else if (is({"container"})) {
        g.ink_stroke();
        p.drawRect(QRectF(3, 8, 26, 18));
        for (int x : {9, 15, 21}) g.line(x, 11, x, 23);
    } else if (is({"login"})) {
        g.person();
    } else if (is({"network"})) {
        g.nodes(kBlue);
    } else if (is({"search"})) {
        g.magnifier();
    } else if (is({"tutorial"})) {
        g.ink_stroke();
        QPolygonF cap({QPointF(2, 12), QPointF(16, 6), QPointF(30, 12), QPointF(16, 18)});
        p.drawPolygon(cap);
        p.drawArc(QRectF(8, 12, 16, 12), 180 * 16, 180 * 16);
    } else if (is({"explore"})) {
        g.magnifier();
    } else if (is({"analyze"})) {
        g.bars(false, kBlue);
    } else if (is({"prepare"})) {
        g.funnel(ink);
    } else if (is({"model"})) {
        g.nodes(kOrange);
    } else if (is({"predict"})) {
        g.line_chart(kGreen);
    } else {
        // Reported to draw, which stops the run rather than write an empty image.
        return false;
    }
    return true;
}

// Draws one image for a manifest path relative to the root; rel is used for its name and no file
// is opened. The tests run from special to general: backgrounds, title, dividers, tiles, and last
// the glyphs. An image that matches an earlier test does not reach draw_glyph.
QImage draw(const QString& rel, int w, int h) {
    QImage img(w, h, QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, and most of the looks below do not paint the whole
    // area.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QFileInfo fi(rel);
    const QString folder = fi.path();
    const QString stem = fi.completeBaseName();
    // Only the last folder counts, so a path ending in mini/python.png has the key "mini/python"
    // wherever mini lies. This must stay in step with the keys in tile_labels.
    const QString key = folder.section(QLatin1Char('/'), -1) + QLatin1Char('/') + stem;
    const bool dark = is_dark_variant(folder, stem);
    const QColor ink = dark ? kInkDark : kInkLight;

    if (stem == QLatin1String("bg") || stem == QLatin1String("bgDark")) {
        // Vertical gradient only: every row is one colour, which keeps the PNG tiny.
        QLinearGradient grad(0, 0, 0, h);
        grad.setColorAt(0, dark ? QColor(0x1b, 0x20, 0x2a) : QColor(0xf7, 0xfb, 0xff));
        grad.setColorAt(1, dark ? QColor(0x26, 0x35, 0x4a) : QColor(0xd6, 0xe9, 0xf8));
        p.fillRect(img.rect(), grad);
    } else if (stem == QLatin1String("title") || stem == QLatin1String("titleDark")) {
        QFont f(kFont);
        // The size is fixed and not fitted to w and h as Pen::text does, so the image must be
        // large enough for the words at 54 pixels.
        f.setPixelSize(54);
        f.setBold(true);
        QPainterPath path;
        const QString text = QStringLiteral("Vantora AI");
        const QFontMetricsF fm(f);
        // addText takes the baseline, not the top, hence the ascent and descent. With h 80, ascent
        // 50 and descent 12 the baseline is 59, so the text runs from 9 to 71 with equal margins.
        // As a path the words can be filled with one gradient across the image's width.
        path.addText((w - fm.horizontalAdvance(text)) / 2, (h + fm.ascent() - fm.descent()) / 2, f, text);
        QLinearGradient grad(0, 0, w, 0);
        grad.setColorAt(0, dark ? QColor(0x8f, 0xd8, 0xff) : QColor(0x0d, 0x47, 0xa1));
        grad.setColorAt(1, dark ? QColor(0xe0, 0xf7, 0xfa) : QColor(0x1e, 0x88, 0xe5));
        p.fillPath(path, grad);
    } else if (stem.startsWith(QLatin1String("exp_divider"))) {
        // Explorer divider: a thin bar with a chevron telling which side the panel opens to.
        Pen g{p, ink, 2.2};
        // The divider is drawn in image pixels without scaling, so its line stretches with the
        // height while the chevron keeps its size.
        g.ink_stroke(1.2);
        g.line(w / 2.0, 4, w / 2.0, h - 4);
        g.ink_stroke(2.6);
        const double cy = h / 2.0;
        // The stem is tested with any theme mark still in it, so the side must come last:
        // exp_divider_dark_left is dark and points left. Any other ending points right.
        if (stem.endsWith(QLatin1String("left")))
            p.drawPolyline(QPolygonF({QPointF(w / 2.0 + 5, cy - 9), QPointF(w / 2.0 - 4, cy), QPointF(w / 2.0 + 5, cy + 9)}));
        else
            p.drawPolyline(QPolygonF({QPointF(w / 2.0 - 5, cy - 9), QPointF(w / 2.0 + 4, cy), QPointF(w / 2.0 - 5, cy + 9)}));
    } else if (tile_labels().contains(key)) {
        // Stems ending in "_cloud", such as logos/aws_cloud, get the small cloud above the label.
        draw_tile(p, w, h, tile_labels().value(key), key.endsWith(QLatin1String("_cloud")));
    } else {
        const bool welcome_tile = folder == QLatin1String("Qml/content/img");
        const double side = std::min(w, h);
        const double s = side / 32.0;
        // The design box becomes the largest centred square. For 48 x 32 the side is 32, the scale
        // 1 and the shift 8 to the right.
        p.translate((w - side) / 2.0, (h - side) / 2.0);
        if (welcome_tile) {
            // Welcome features: a soft disc behind the glyph.
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x9f, 0xee, 0xfa));
            p.drawEllipse(QRectF(0, 0, side, side));
            // Moves before scaling, so the offset is in image pixels. With a side of 100 the glyph
            // covers 20 to 80, the middle of the disc.
            p.translate(side * 0.2, side * 0.2);
            p.scale(s * 0.6, s * 0.6);
        } else {
            p.scale(s, s);
        }
        Pen g{p, ink, 2.4};
        // An unknown name is fatal: the run ends with status 1, and images from earlier rows stay
        // on disk. The painter is ended first because std::exit does not destroy local objects.
        if (!draw_glyph(g, key, stem)) {
            p.end();
            std::fprintf(stderr, "no glyph for %s\n", qPrintable(rel));
            std::exit(1);
        }
    }
    // Finish painting before the image is returned; main changes its pixels directly after this.
    p.end();
    return img;
}

}  // namespace

// Returns 1 when the manifest cannot be read or an image cannot be written, leaving the files
// written so far; 0 otherwise.
int main(int argc, char** argv) {
    // Needed before any font is used. It also takes Qt's own options out of argc and argv, so the
    // root is read from argv[1] after this line.
    QGuiApplication app(argc, argv);
    const QString root = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("rc");
    QFile manifest(root + QStringLiteral("/manifest.tsv"));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(manifest.fileName()));
        return 1;
    }
    QTextStream in(&manifest);
    int index = 0, written = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // Counts rows that the next test skips as well, so the marker depends on the row's
        // position: inserting a row of any kind changes the markers, and so the bytes, of the
        // images after it. Blank and comment lines do not count.
        ++index;
        const QStringList cols = line.split(QLatin1Char('\t'));
        // Rows for other kinds of files, or without exactly three tab-separated columns, are
        // passed over silently. The test for .png is case-sensitive.
        if (cols.size() != 3 || !cols[0].endsWith(QLatin1String(".png"))) continue;
        const int w = cols[1].toInt(), h = cols[2].toInt();
        QImage img = draw(cols[0], w, h);
        // Faint per-file marker: the index in the alpha of the last two pixels (1..16 each), which
        // survives premultiplication, so even two files with the same glyph never look the same.
        img.setPixel(w - 2, h - 1, qRgba(0x80, 0x80, 0x80, 1 + index / 16));
        img.setPixel(w - 1, h - 1, qRgba(0x80, 0x80, 0x80, 1 + index % 16));
        const QString out = root + QLatin1Char('/') + cols[0];
        // save does not create folders, so the target's parents are made first. An existing folder
        // is fine, and if one cannot be made, the save below fails and reports it.
        QDir().mkpath(QFileInfo(out).path());
        // For PNG, quality 0 asks for the strongest compression; the pixels, marker included, are
        // kept exactly.
        if (!img.save(out, "PNG", 0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
            return 1;
        }
        ++written;
    }
    std::printf("%d images written\n", written);
    return 0;
}
