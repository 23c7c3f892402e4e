// The embedded resource tree: every file of rc/manifest.tsv is there at its size, nothing else is,
// pages are zlib-compressed and images stored as they are, and the tree can be withdrawn and registered again.
// The two welcome pages load in a QQuickWidget and emit their signals.
#include "base/asset_bundle.h"
#include "test_common.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QQuickItem>
#include <QQuickWidget>
#include <QResource>
#include <QSet>
#include <QSignalSpy>
#include <memory>

namespace {

// One row of the manifest. The tests put ":/rc/" in front of the path to reach the embedded file.
struct ManifestEntry {
    QString path;  // below ":/rc/"
    // Width and height in pixels. Compared for pictures only: the size test returns before it
    // looks at this value for a .qml path.
    QSize size;
};

// Parses tab-separated rows of path, width and height. A manifest that cannot be opened gives an
// empty list and a row without exactly three columns is dropped silently, so the row count checked
// in initTestCase is what reveals either.
QList<ManifestEntry> read_manifest() {
    QList<ManifestEntry> out;
    QFile f(QStringLiteral(VNT_FIXTURES_DIR "/../../rc/manifest.tsv"));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return out;
    while (!f.atEnd()) {
        // Trimming removes the line break but also trailing tabs: "a.qml\t\t" becomes "a.qml",
        // splits into one column and is dropped. A row therefore needs something in its last
        // column, also for a page.
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList cols = line.split(QLatin1Char('\t'));
        if (cols.size() != 3) continue;
        // toInt gives 0 for text that is not a number, so a mistyped width is kept as 0 and fails
        // later, when the picture's real size is compared.
        out.append({cols[0], QSize(cols[1].toInt(), cols[2].toInt())});
    }
    return out;
}

// Looked up with findChild, which matches objectName, so a page must set these as object names; a
// QML id alone would not be found.
const char* const kTextIds[] = {"exploreCaption", "analyzeCaption", "prepareCaption", "modelCaption", "predictCaption",
                                "exploreText",    "analyzeText",    "prepareText",    "modelText",    "predictText"};

// A shown welcome page, sized as the page itself.
std::unique_ptr<QQuickWidget> show_page(const QString& url) {
    // The caller owns the view, and the root object and the items found under it go with it. Keep
    // the returned pointer alive for as long as any of them is used.
    auto view = std::make_unique<QQuickWidget>();
    // The root item follows the view's size, so the resize below is what makes the page 1456 x
    // 791, the size welcome_pages_load compares.
    view->setResizeMode(QQuickWidget::SizeRootObjectToView);
    view->setSource(QUrl(url));
    view->resize(1456, 791);
    view->show();
    return view;
}

// Gives the item's middle in scene coordinates; a tile of 90 x 90 contributes its local point (45,
// 45). The root fills the view, so the same point serves as the widget position for a mouse click.
// The item must not be null.
QPoint centre_of(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

}  // namespace

// Qt Test runs the slots in the order they are declared, with initTestCase first, and a slot
// ending in _data supplies the rows for the slot it is named after. The order matters at the end:
// the last slot takes away the tree that the others read.
class TestAssetBundle : public QObject {
    Q_OBJECT

private:
    // Filled once by initTestCase and only read afterwards by the tests that loop over the whole
    // tree.
    QList<ManifestEntry> manifest;

private Q_SLOTS:
    void initTestCase() {
        // Registers the tree before any test looks up a path under ":/rc".
        qInitResources();
        manifest = read_manifest();
        // 203 is 201 pictures and 2 pages. An empty list would let pages_compressed_images_not
        // pass without checking anything; a failure here makes Qt Test skip the other tests.
        QCOMPARE(manifest.size(), 203);
    }

    void every_file_opens_at_its_size_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // The path doubles as the row's tag, so a failure names its file.
        for (const ManifestEntry& e : read_manifest()) QTest::newRow(qPrintable(e.path)) << e.path << e.size;
    }
    void every_file_opens_at_its_size() {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QString full = QStringLiteral(":/rc/") + path;
        QVERIFY2(QFile::exists(full), qPrintable(full));
        // A page has no picture to decode, so existence is enough here; pages_read_back_as_text
        // looks at its content.
        if (path.endsWith(QLatin1String(".qml"))) return;
        QImageReader reader(full);
        QCOMPARE(reader.format(), QByteArray("png"));
        QCOMPARE(reader.size(), size);
        // The size above can come from the header alone. Decoding the whole picture also catches
        // damaged or cut pixel data.
        const QImage img = reader.read();
        QVERIFY2(!img.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(img.size(), size);
    }

    // These sizes are written out here, so they hold independently of what the manifest says.
    void named_examples() {
        QImageReader open_png(QStringLiteral(":/rc/img/toolbar/open.png"));
        QCOMPARE(open_png.format(), QByteArray("png"));
        QCOMPARE(open_png.size(), QSize(32, 32));
        QImageReader bg(QStringLiteral(":/rc/Qml/content/img/bg.png"));
        QCOMPARE(bg.format(), QByteArray("png"));
        QCOMPARE(bg.size(), QSize(1600, 900));
    }

    // Counts are of direct children only. The files add up to the manifest's 203
    // (7+69+37+21+22+16+12+6+2 under img, 2+9 under Qml) and the folders to the 12 that
    // no_file_outside_the_manifest finds. Adding a file means changing its folder's row, the
    // manifest and the totals together.
    void folder_counts_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("folders");
        QTest::newRow("rc") << ":/rc" << 0 << 2;
        QTest::newRow("img") << ":/rc/img" << 7 << 8;
        QTest::newRow("toolbar") << ":/rc/img/toolbar" << 69 << 0;
        QTest::newRow("mini") << ":/rc/img/mini" << 37 << 0;
        QTest::newRow("other") << ":/rc/img/other" << 21 << 0;
        QTest::newRow("explorer_types") << ":/rc/img/explorer_types" << 22 << 0;
        QTest::newRow("formula") << ":/rc/img/formula" << 16 << 0;
        QTest::newRow("logos") << ":/rc/img/logos" << 12 << 0;
        QTest::newRow("graph") << ":/rc/img/graph" << 6 << 0;
        QTest::newRow("xl_prep") << ":/rc/img/xl_prep" << 2 << 0;
        QTest::newRow("Qml") << ":/rc/Qml" << 0 << 1;
        QTest::newRow("content") << ":/rc/Qml/content" << 2 << 1;
        QTest::newRow("content img") << ":/rc/Qml/content/img" << 9 << 0;
    }
    void folder_counts() {
        QFETCH(QString, folder);
        QFETCH(int, files);
        QFETCH(int, folders);
        const QDir dir(folder);
        QVERIFY(dir.exists());
        QCOMPARE(int(dir.entryList(QDir::Files).size()), files);
        QCOMPARE(int(dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()), folders);
    }

    // Walks the tree and compares two sets, so a file missing from the tree fails just as an extra
    // one does.
    void no_file_outside_the_manifest() {
        QSet<QString> expected;
        for (const ManifestEntry& e : manifest) expected.insert(QStringLiteral(":/rc/") + e.path);
        QSet<QString> found;
        int dirs = 0;
        QDirIterator it(QStringLiteral(":/rc"), QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (it.fileInfo().isDir())
                ++dirs;
            else
                found.insert(it.filePath());
        }
        QCOMPARE(found, expected);
        // 2 in ":/rc", 8 in img, 1 in Qml and 1 in content. The walk starts inside ":/rc" and so
        // does not count that folder itself.
        QCOMPARE(dirs, 12);  // 14 with ":/rc" and the root
    }

    void pages_compressed_images_not() {
        for (const ManifestEntry& e : manifest) {
            const QResource res(QStringLiteral(":/rc/") + e.path);
            // Checked first, because a path that resolves to nothing has no compression worth
            // comparing.
            QVERIFY2(res.isValid(), qPrintable(e.path));
            const auto expected =
                e.path.endsWith(QLatin1String(".qml")) ? QResource::ZlibCompression : QResource::NoCompression;
            QVERIFY2(res.compressionAlgorithm() == expected, qPrintable(e.path));
        }
    }

    void pages_read_back_as_text_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("light") << "qrc:/rc/Qml/content/Welcome.qml";
        QTest::newRow("dark") << "qrc:/rc/Qml/content/WelcomeDark.qml";
    }
    void pages_read_back_as_text() {
        QFETCH(QString, url);
        // QFile takes ":/..." and not a qrc URL. The URL's path is "/rc/Qml/content/Welcome.qml",
        // and the colon in front turns it into the resource path.
        QFile f(QUrl(url).path().prepend(QLatin1Char(':')));
        // Opened without the Text flag, so line ends arrive unchanged and the comparison below
        // needs plain "\n".
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QVERIFY(text.startsWith(QLatin1String("import QtQuick 2.15\nimport QtQuick.Controls 2.15\n")));
        QVERIFY(text.contains(QLatin1String("signal onExplore()")));
    }

    // Every file's pixels differ from every other's, also after the premultiplied conversion a pixmap
    // goes through, so a test can tell which file an icon shows.
    void every_image_is_distinct() {
        QHash<QByteArray, QString> seen;
        for (const ManifestEntry& e : manifest) {
            if (!e.path.endsWith(QLatin1String(".png"))) continue;
            const QImage raw(QStringLiteral(":/rc/") + e.path);
            // Converting to one fixed format makes the bytes comparable whatever format each file
            // was stored in. Premultiplying also drops the colour of fully transparent pixels:
            // 0x00ff0000 and 0x000000ff both become 0, so files differing only there count as
            // equal.
            const QImage shown = QPixmap::fromImage(raw).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // The dimensions belong to the key because bytes alone can coincide: blank pictures of
            // 16 x 32 and 32 x 16 both hold 2048 zero bytes.
            QByteArray key = QByteArray::number(shown.width()) + 'x' + QByteArray::number(shown.height()) + ':';
            key += QByteArray(reinterpret_cast<const char*>(shown.constBits()), shown.sizeInBytes());
            QVERIFY2(!seen.contains(key), qPrintable(e.path + QStringLiteral(" looks like ") + seen.value(key)));
            seen.insert(key, e.path);
        }
        // The 203 manifest rows less the 2 pages, which shows that no picture was passed over.
        QCOMPARE(seen.size(), 201);
    }

    void missing_path_gives_empty_pixmap() {
        QVERIFY(QPixmap(QStringLiteral(":/rc/img/toolbar/no_such_file.png")).isNull());
        // The file name exists in another folder, so this also shows that a lookup does not fall
        // back to the bare name.
        QVERIFY(QPixmap(QStringLiteral(":/rc/img/nothing/open.png")).isNull());
    }

    void welcome_pages_load_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << "qrc:/rc/Qml/content/Welcome.qml" << false;
        QTest::newRow("dark") << "qrc:/rc/Qml/content/WelcomeDark.qml" << true;
    }
    void welcome_pages_load() {
        QFETCH(QString, url);
        QFETCH(bool, dark);
        auto view = show_page(url);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCOMPARE(view->status(), QQuickWidget::Ready);
        QVERIFY(view->errors().isEmpty());
        QQuickItem* root = view->rootObject();
        QVERIFY(root);
        QCOMPARE(root->size(), QSizeF(1456, 791));
        // Exactly the two signals the main window connects by name.
        const QMetaObject* mo = root->metaObject();
        // indexOfSignal wants the full signature, parentheses included, and returns -1 when there
        // is no such signal.
        QVERIFY(mo->indexOfSignal("onTitle()") >= 0);
        QVERIFY(mo->indexOfSignal("onExplore()") >= 0);
        for (const char* absent : {"onAnalyze()", "onPrepare()", "onModel()", "onPredict()"})
            QCOMPARE(mo->indexOfSignal(absent), -1);

        // Pictures resolve inside the tree.
        const QString bg = dark ? QStringLiteral("img/bgDark.png") : QStringLiteral("img/bg.png");
        const QString title = dark ? QStringLiteral("img/titleDark.png") : QStringLiteral("img/title.png");
        auto* bg_image = root->findChild<QQuickItem*>(QStringLiteral("bgImage"));
        auto* title_image = root->findChild<QQuickItem*>(QStringLiteral("titleImage"));
        QVERIFY(bg_image && title_image);
        QCOMPARE(bg_image->property("source").toUrl(), QUrl(bg));  // relative to the page, read from the tree
        QCOMPARE(title_image->property("source").toUrl(), QUrl(title));
        QCOMPARE(bg_image->size(), QSizeF(1456, 791));
        QCOMPARE(title_image->size(), QSizeF(454, 75));
        for (const char* tile : {"exploreImage", "analyzeImage", "prepareImage", "modelImage", "predictImage"}) {
            auto* item = root->findChild<QQuickItem*>(QLatin1String(tile));
            QVERIFY2(item, tile);
            // Polled with events processed, since a picture may still be loading when the page
            // itself is ready.
            QTRY_COMPARE(item->property("status").toInt(), 1);  // Image.Ready
            QCOMPARE(item->size(), QSizeF(90, 90));
        }
        // Tiles 210 px apart with Prepare in the middle.
        const double mid = root->findChild<QQuickItem*>(QStringLiteral("prepareImage"))->mapToScene(QPointF(45, 45)).x();
        // (45, 45) is the centre of a 90 px tile, so the middle tile's centre lies at x = 728.
        QCOMPARE(mid, 1456 / 2.0);
        // The outer tiles lie two steps of 210 px away: 728 - 420 = 308 here and 728 + 420 = 1148
        // below.
        QCOMPARE(root->findChild<QQuickItem*>(QStringLiteral("exploreImage"))->mapToScene(QPointF(45, 45)).x(), mid - 420);
        QCOMPARE(root->findChild<QQuickItem*>(QStringLiteral("predictImage"))->mapToScene(QPointF(45, 45)).x(), mid + 420);
        QTRY_COMPARE(bg_image->property("status").toInt(), 1);
        QTRY_COMPARE(title_image->property("status").toInt(), 1);
    }

    void welcome_texts_and_button_data() { welcome_pages_load_data(); }
    void welcome_texts_and_button() {
        QFETCH(QString, url);
        QFETCH(bool, dark);
        auto view = show_page(url);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem* root = view->rootObject();
        QVERIFY(root);
        for (const char* id : kTextIds) {
            auto* text = root->findChild<QQuickItem*>(QLatin1String(id));
            QVERIFY2(text, id);
            const QColor color = text->property("color").value<QColor>();
            // One comparison serves both variants: on the dark page each text must be exactly
            // white, on the light page it may be any colour but white.
            QCOMPARE(color == QColor(Qt::white), dark);
        }
        QCOMPARE(root->findChild<QQuickItem*>(QStringLiteral("exploreCaption"))->property("text").toString(),
                 QStringLiteral("Explore"));
        QCOMPARE(root->findChild<QQuickItem*>(QStringLiteral("predictText"))->property("text").toString(),
                 QStringLiteral("Search and use AI models built with any system to predict the future"));

        auto* button = root->findChild<QQuickItem*>(QStringLiteral("startButton"));
        QVERIFY(button);
        QCOMPARE(button->size(), QSizeF(200, 50));
        const QString text = button->property("text").toString();
        // The property holds the markup itself, so the dark page's font tag is part of the
        // expected string.
        QCOMPARE(text, dark ? QStringLiteral("<font color='#000000'>Start Exploring</font>")
                            : QStringLiteral("Start Exploring"));

        // Told by pixels: the dark page's captions show white on its dark background, its button text black.
        const QImage frame = view->grabFramebuffer();
        auto* caption = root->findChild<QQuickItem*>(QStringLiteral("modelCaption"));
        const QRect caption_rect = caption->mapRectToScene(QRectF(0, 0, caption->width(), caption->height())).toRect();
        // Inset by 20 px at the sides and 10 px above and below, so of the 200 x 50 button only
        // the inner 160 x 30 is sampled and its edge cannot supply the dark pixel.
        const QRect button_rect = button->mapRectToScene(QRectF(20, 10, 160, 30)).toRect();
        // Looks for an extreme and not an average, because glyphs cover only a small part of the
        // rectangle. QRect's bottom and right are the last pixels inside, hence <=. An empty
        // rectangle leaves 255, which fails the check for dark text.
        auto darkest = [&](const QRect& r) {
            int best = 255;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) best = std::min(best, qGray(frame.pixel(x, y)));
            return best;
        };
        // The counterpart for light text; an empty rectangle leaves 0 and fails its check too.
        auto lightest = [&](const QRect& r) {
            int best = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) best = std::max(best, qGray(frame.pixel(x, y)));
            return best;
        };
        // Holds for both variants, as the button's text is dark on either page. The margins of 40
        // and 235 leave room for smoothed glyph edges.
        QVERIFY(darkest(button_rect) < 40);
        if (dark) QVERIFY(lightest(caption_rect) > 235);
        // The background picture of the variant fills the corner.
        QCOMPARE(qGray(frame.pixel(3, 3)) < 80, dark);
    }

    void welcome_signals() {
        auto view = show_page(QStringLiteral("qrc:/rc/Qml/content/Welcome.qml"));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem* root = view->rootObject();
        QVERIFY(root);
        // Signals declared in QML exist only in the run-time meta-object, so the spies connect by
        // name. A misspelt name would merely leave a spy invalid and counting nothing, hence the
        // isValid check.
        QSignalSpy explore(root, SIGNAL(onExplore()));
        QSignalSpy title(root, SIGNAL(onTitle()));
        QVERIFY(explore.isValid() && title.isValid());

        // A tile reacts to nothing.
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre_of(root->findChild<QQuickItem*>(QStringLiteral("analyzeImage"))));
        // The spies are not cleared between clicks, so the counts below are running totals: each
        // click must add one to its own signal and nothing to the other.
        QCOMPARE(explore.count(), 0);
        QCOMPARE(title.count(), 0);

        auto* title_area = root->findChild<QQuickItem*>(QStringLiteral("titleMouseArea"));
        QVERIFY(title_area);
        QCOMPARE(title_area->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre_of(title_area));
        QTRY_COMPARE(title.count(), 1);
        QCOMPARE(explore.count(), 0);

        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre_of(root->findChild<QQuickItem*>(QStringLiteral("startButton"))));
        QTRY_COMPARE(explore.count(), 1);
        QCOMPARE(title.count(), 1);
    }

    // The dark page is a QML file of its own, so its button's signal is checked separately from
    // the light page's.
    void welcome_dark_button_emits_explore() {
        auto view = show_page(QStringLiteral("qrc:/rc/Qml/content/WelcomeDark.qml"));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QQuickItem* root = view->rootObject();
        QVERIFY(root);
        QSignalSpy explore(root, SIGNAL(onExplore()));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre_of(root->findChild<QQuickItem*>(QStringLiteral("startButton"))));
        QTRY_COMPARE(explore.count(), 1);
    }

    // Last: withdraws the tree and registers it again.
    void cleanup_and_init_again() {
        const QString open_png = QStringLiteral(":/rc/img/toolbar/open.png");
        // Shows the file is there to begin with, so that its absence below can only come from the
        // clean-up.
        QVERIFY(QFile::exists(open_png));
        qCleanupResources();
        QVERIFY(!QFile::exists(open_png));
        QVERIFY(!QFile::exists(QStringLiteral(":/rc/Qml/content/Welcome.qml")));
        qInitResources();
        QVERIFY(QFile::exists(open_png));
        QCOMPARE(QImageReader(open_png).size(), QSize(32, 32));
        // Registering twice is harmless: one clean-up still withdraws it.
        qInitResources();
        qCleanupResources();
        QVERIFY(!QFile::exists(open_png));
        // Leaves the tree registered when the test ends.
        qInitResources();
        QVERIFY(QFile::exists(open_png));
    }
};

// The .moc include after this brings in the meta-object code for the Q_OBJECT class defined in
// this source file; without it the test would not link.
VNT_TEST_MAIN(TestAssetBundle)
#include "test_asset_bundle.moc"
