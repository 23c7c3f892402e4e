// IconManager: which image every icon shows in each theme (told by pixels), caching until reset_icons,
// the region lookup order and the connection-kind lookup with its single warning.
#include "base/asset_bundle.h"
#include "base/icon_store.h"
#include "test_common.h"
#include "vantoracore/cloud.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/log.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>

using namespace vantoracore;

namespace {

// Builds a lookup key from an image's size and raw pixels. Converting to one format first lets
// images stored in different formats compare equal. The size prefix keeps apart images that have
// the same bytes in another shape. At four bytes a pixel, a 16 by 16 image gives "16x16:" followed
// by 1024 bytes.
QByteArray pixel_key(const QImage& img) {
    const QImage shown = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QByteArray key = QByteArray::number(shown.width()) + 'x' + QByteArray::number(shown.height()) + ':';
    key += QByteArray(reinterpret_cast<const char*>(shown.constBits()), shown.sizeInBytes());
    return key;
}

// Pixels of every image of the tree, to tell which file an icon shows.
const QHash<QByteArray, QString>& images_by_pixels() {
    // The table is built once, on the first call, and kept for the whole run. That call has to
    // come after qInitResources, or the images would not load and the wrong table would stay. If
    // the manifest cannot be opened the table is empty, which the size check in initTestCase
    // reports.
    static const QHash<QByteArray, QString> table = [] {
        QHash<QByteArray, QString> t;
        QFile f(QStringLiteral(VNT_FIXTURES_DIR "/../../rc/manifest.tsv"));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return t;
        while (!f.atEnd()) {
            // Only the text before the first tab is the path. On a line without a tab the section
            // still holds the newline, so trimming is needed before the suffix test.
            const QString path = QString::fromUtf8(f.readLine()).section(QLatin1Char('\t'), 0, 0).trimmed();
            if (!path.endsWith(QLatin1String(".png"))) continue;
            const QString full = QStringLiteral(":/rc/") + path;
            // The image goes through QPixmap and back because shown_file gets its pixels from a
            // pixmap too, so both sides undergo the same conversion. Files with identical pixels
            // share one key, and the later one replaces the earlier.
            t.insert(pixel_key(QPixmap::fromImage(QImage(full)).toImage()), full);
        }
        return t;
    }();
    return table;
}

// The resource file an icon shows at its natural size, or an empty text.
QString shown_file(const QIcon& icon) {
    // An empty text covers several cases: a null icon, an icon without sizes, a null pixmap, and
    // pixels that match no file in the table. Tests that need to tell a null icon from the others
    // check isNull themselves.
    if (icon.isNull()) return {};
    const QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) return {};
    // Asking for a size the icon itself reports avoids scaling. Scaled pixels would give a
    // different key and the lookup would find nothing.
    const QPixmap pm = icon.pixmap(sizes.first());
    if (pm.isNull()) return {};
    return images_by_pixels().value(pixel_key(pm.toImage()));
}

QString log_text() {
    // Flushing first lets the file read below see what has been logged up to this call. Tests
    // compare two such readings to find what was added in between.
    log_manager_glbl().flush();
    QFile f(log_manager_glbl().log_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

using EagerField = QIcon IconManager::*;
using LazyAccessor = QIcon (IconManager::*)();

// A cluster that runs on local containers: a region of two kinds.
struct K8sOnLocalContainers : K8sRegion, LocalContainerRegion {
    // CloudRegion is a virtual base, so the most derived class has to initialize it, and the one
    // shared record takes its name from here. The CloudRegion initializers inside the two kind
    // classes are skipped for this object.
    K8sOnLocalContainers() : CloudRegion(QStringLiteral("mixed")), K8sRegion(QStringLiteral("mixed")),
                             LocalContainerRegion(QStringLiteral("mixed")) {}
};
// Matches two kinds at once, so the icon returned shows that aws is looked up before local.
struct AwsAndLocal : AWSRegion, LocalRegion {
    AwsAndLocal() : CloudRegion(QStringLiteral("both")), AWSRegion(QStringLiteral("both")), LocalRegion(QStringLiteral("both")) {}
};
// LocalRegion is listed first among the bases, yet the container icon is expected. The result must
// come from the order of the lookup, not from the order of the bases.
struct ContainersAndLocal : LocalRegion, LocalContainerRegion {
    ContainersAndLocal() : CloudRegion(QStringLiteral("lc")), LocalRegion(QStringLiteral("lc")),
                           LocalContainerRegion(QStringLiteral("lc")) {}
};
// Derives from the common base alone, so it is a non-null region that matches none of the kinds
// with an icon.
struct UnknownRegion : CloudRegion {
    UnknownRegion() : CloudRegion(QStringLiteral("elsewhere")) {}
};

}  // namespace

// Qt needs these declarations to carry the types through the addColumn and QFETCH calls of the
// data-driven tests.
Q_DECLARE_METATYPE(EagerField)
Q_DECLARE_METATYPE(LazyAccessor)
Q_DECLARE_METATYPE(std::shared_ptr<CloudRegion>)

class TestIconStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Resources must be registered before the first use of images_by_pixels, three lines down,
        // because that table is never rebuilt.
        qInitResources();
        log_manager_glbl().configure(QString::fromStdString(vnt_test::temp_home()) + QStringLiteral("/icons.log"), false);
        // Counts distinct pixel keys, not manifest lines. Images that fail to load all collapse
        // into one key, and so do duplicates, so either would lower the number. Adding an image
        // with new pixels to the manifest means raising it.
        QCOMPARE(images_by_pixels().size(), 201);
    }

    void construction() {
        IconManager m;
        // A new manager starts in the dark theme but with its eager fields still null. They are
        // filled by reset_icons, which is why the other tests call it before reading a field.
        QVERIFY(m.is_dark_mode);
        QCOMPARE(m.logger, &log_manager_glbl().get_logger());
        QVERIFY(m.vantora_icon.isNull());
        QVERIFY(m.txt_icon.isNull());
        QCOMPARE(&icons_glbl(), &icons_glbl());
    }

    void eager_icons_data() {
        QTest::addColumn<EagerField>("field");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        // A row without a dark path expects the same file in both themes: open_icon shows open.png
        // whether the flag is set or not. txt_icon has both paths and changes from abc_dark.png to
        // abc.png.
        auto row = [](const char* name, EagerField f, const char* light, const char* dark = nullptr) {
            QTest::newRow(name) << f << QString::fromLatin1(light) << QString::fromLatin1(dark ? dark : light);
        };
        row("vantora_icon", &IconManager::vantora_icon, ":/rc/img/vantora_32_32.png");
        row("vantora_mini_icon", &IconManager::vantora_mini_icon, ":/rc/img/mini/vantora.png");
        row("open_icon", &IconManager::open_icon, ":/rc/img/toolbar/open.png");
        row("save_icon", &IconManager::save_icon, ":/rc/img/toolbar/save.png");
        row("export_data_icon", &IconManager::export_data_icon, ":/rc/img/toolbar/export.png");
        row("close_icon", &IconManager::close_icon, ":/rc/img/toolbar/close.png");
        row("cloud_icon", &IconManager::cloud_icon, ":/rc/img/toolbar/cloud.png");
        row("cloud_details_icon", &IconManager::cloud_details_icon, ":/rc/img/toolbar/cloud-details.png");
        row("explore_icon", &IconManager::explore_icon, ":/rc/img/toolbar/data_lake.png");
        row("settings_icon", &IconManager::settings_icon, ":/rc/img/toolbar/settings.png");
        row("help_icon", &IconManager::help_icon, ":/rc/img/toolbar/help.png");
        row("txt_icon", &IconManager::txt_icon, ":/rc/img/mini/abc.png", ":/rc/img/mini/abc_dark.png");
        row("int_icon", &IconManager::int_icon, ":/rc/img/mini/hashtag.png", ":/rc/img/mini/hashtag_dark.png");
        row("float_icon", &IconManager::float_icon, ":/rc/img/mini/hashtag2.png", ":/rc/img/mini/hashtag2_dark.png");
        row("date_icon", &IconManager::date_icon, ":/rc/img/mini/clock.png", ":/rc/img/mini/clock_dark.png");
        row("bool_icon", &IconManager::bool_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png");
        row("sampling_all_icon", &IconManager::sampling_all_icon, ":/rc/img/mini/sampling-all.png",
            ":/rc/img/mini/sampling-all_dark.png");
        row("sampling_top_icon", &IconManager::sampling_top_icon, ":/rc/img/mini/sampling-top.png",
            ":/rc/img/mini/sampling-top_dark.png");
        row("sampling_bottom_icon", &IconManager::sampling_bottom_icon, ":/rc/img/mini/sampling-bottom.png",
            ":/rc/img/mini/sampling-bottom_dark.png");
        row("sampling_random_icon", &IconManager::sampling_random_icon, ":/rc/img/mini/sampling-random.png",
            ":/rc/img/mini/sampling-random_dark.png");
        row("exp_conn_visible_icon", &IconManager::exp_conn_visible_icon, ":/rc/img/other/exp_divider_light_left.png",
            ":/rc/img/other/exp_divider_dark_left.png");
        row("exp_conn_invisible_icon", &IconManager::exp_conn_invisible_icon,
            ":/rc/img/other/exp_divider_light_right.png", ":/rc/img/other/exp_divider_dark_right.png");
    }
    void eager_icons() {
        QFETCH(EagerField, field);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        IconManager m;
        m.reset_icons();  // dark after construction
        QCOMPARE(shown_file(m.*field), dark);
        m.is_dark_mode = false;
        QCOMPARE(shown_file(m.*field), dark);  // the flag alone changes nothing
        m.reset_icons();
        // The reset is what applies the flag. The steps go dark, light and dark again, so a switch
        // that worked in one direction only would fail.
        QCOMPARE(shown_file(m.*field), light);
        m.is_dark_mode = true;
        m.reset_icons();
        QCOMPARE(shown_file(m.*field), dark);
    }

    void paired_lazy_icons_data() {
        QTest::addColumn<LazyAccessor>("accessor");
        QTest::addColumn<QString>("light");
        QTest::addColumn<QString>("dark");
        auto row = [](const char* name, LazyAccessor a, const char* light, const char* dark) {
            QTest::newRow(name) << a << QString::fromLatin1(light) << QString::fromLatin1(dark);
        };
        row("table_mini_icon", &IconManager::table_mini_icon, ":/rc/img/mini/table_black.png", ":/rc/img/mini/table_white.png");
        row("formula_math_icon", &IconManager::formula_math_icon, ":/rc/img/formula/calculator.png",
            ":/rc/img/formula/calculator_light.png");
        row("formula_text_icon", &IconManager::formula_text_icon, ":/rc/img/formula/text.png", ":/rc/img/formula/text_light.png");
        row("formula_statistics_icon", &IconManager::formula_statistics_icon, ":/rc/img/formula/statistics.png",
            ":/rc/img/formula/statistics_light.png");
        row("formula_datetime_icon", &IconManager::formula_datetime_icon, ":/rc/img/formula/calendar.png",
            ":/rc/img/formula/calendar_light.png");
        row("formula_logic_icon", &IconManager::formula_logic_icon, ":/rc/img/formula/logical.png",
            ":/rc/img/formula/logical_light.png");
        row("formula_udf_icon", &IconManager::formula_udf_icon, ":/rc/img/formula/udf.png", ":/rc/img/formula/udf_light.png");
        row("mini_check_icon", &IconManager::mini_check_icon, ":/rc/img/mini/check.png", ":/rc/img/mini/check_dark.png");
        row("mini_link_icon", &IconManager::mini_link_icon, ":/rc/img/mini/link.png", ":/rc/img/mini/link_dark.png");
    }
    void paired_lazy_icons() {
        QFETCH(LazyAccessor, accessor);
        QFETCH(QString, light);
        QFETCH(QString, dark);
        IconManager m;
        m.reset_icons();
        QCOMPARE(shown_file((m.*accessor)()), dark);
        // Built already: a new flag reaches it only after reset_icons.
        m.is_dark_mode = false;
        QCOMPARE(shown_file((m.*accessor)()), dark);
        m.reset_icons();
        QCOMPARE(shown_file((m.*accessor)()), light);
        // Not built since the reset: the first read takes the flag as it is then.
        m.reset_icons();
        // The flag changes after the reset but before the first read, and no icon is cached at
        // that point. Reading the accessor between these two steps would build the light icon and
        // keep it.
        m.is_dark_mode = true;
        QCOMPARE(shown_file((m.*accessor)()), dark);
    }

    // Every lazy icon shows an existing image of the tree in both themes.
    void every_lazy_icon_resolves() {
        // Restarted for each theme, so the final value is the number of entries in one pass rather
        // than the sum of both.
        int count = 0;
        for (bool dark : {false, true}) {
            IconManager m;
            m.is_dark_mode = dark;
            m.reset_icons();
            count = 0;
// VNT_LAZY_ICONS applies this macro to each of its entries, so a new entry is checked without a
// new row here. An entry with a null dark_path expects its light file in both themes. The
// stringized name tells which icon failed, since QVERIFY2 leaves the test at the first mismatch.
#define VNT_CHECK_LAZY(name, light, dark_path)                                                      \
    {                                                                                               \
        ++count;                                                                                    \
        const char* want = (dark && dark_path) ? static_cast<const char*>(dark_path) : light;       \
        QVERIFY2(shown_file(m.name()) == QLatin1String(want), #name);                               \
    }
            VNT_LAZY_ICONS(VNT_CHECK_LAZY)
#undef VNT_CHECK_LAZY
        }
        // Pins the length of the list, so adding or removing a lazy icon requires changing this
        // number too.
        QCOMPARE(count, 97);
    }

    void lazy_icon_cached_until_reset() {
        IconManager m;
        m.reset_icons();
        const QIcon first = m.err_icon();
        // Copies of a QIcon share their data and so their cacheKey, while a newly built icon gets
        // another. Equal keys from two reads therefore prove that the second read did not build
        // the icon again, which comparing pixels could not show.
        QCOMPARE(m.err_icon().cacheKey(), first.cacheKey());
        QCOMPARE(m.delete_connection_icon().cacheKey(), m.delete_connection_icon().cacheKey());
        QCOMPARE(m.reset_icon().cacheKey(), m.reset_icon().cacheKey());  // an accessor, not reset_icons
        m.reset_icons();
        const QIcon second = m.err_icon();
        QVERIFY(second.cacheKey() != first.cacheKey());
        QCOMPARE(shown_file(second), QStringLiteral(":/rc/img/error.png"));
        // The copy taken before the reset still holds its own reference to the image, so dropping
        // the cached icon does not affect callers that kept one.
        QCOMPARE(shown_file(first), QStringLiteral(":/rc/img/error.png"));
    }

    void eager_icons_rebuilt_by_reset() {
        IconManager m;
        m.reset_icons();
        const QIcon before = m.txt_icon;
        const QIcon open_before = m.open_icon;
        m.is_dark_mode = false;
        m.reset_icons();
        QVERIFY(m.txt_icon.cacheKey() != before.cacheKey());
        // open_icon shows the same file in both themes, so only the key can show that the reset
        // rebuilt it as well.
        QVERIFY(m.open_icon.cacheKey() != open_before.cacheKey());
        // A copy taken before the reset keeps its image.
        QCOMPARE(shown_file(before), QStringLiteral(":/rc/img/mini/abc_dark.png"));
        QCOMPARE(shown_file(m.txt_icon), QStringLiteral(":/rc/img/mini/abc.png"));
    }

    void bool_icon_and_mini_check_icon_follow_at_different_times() {
        IconManager m;
        m.reset_icons();
        const QIcon check_dark = m.mini_check_icon();
        m.is_dark_mode = false;
        m.reset_icons();
        QCOMPARE(shown_file(m.bool_icon), QStringLiteral(":/rc/img/mini/check.png"));
        QCOMPARE(shown_file(check_dark), QStringLiteral(":/rc/img/mini/check_dark.png"));
        QCOMPARE(shown_file(m.mini_check_icon()), QStringLiteral(":/rc/img/mini/check.png"));
        // Both show check.png in the light theme but are separate icons: bool_icon is a field
        // filled by the reset, the other is built on its first read.
        QVERIFY(m.mini_check_icon().cacheKey() != m.bool_icon.cacheKey());
    }

    void shared_images_distinct_icons() {
        IconManager m;
        m.reset_icons();
        // Two accessors with the same image file still keep separate cached icons, so neither
        // returns the other's.
        QVERIFY(m.start_icon().cacheKey() != m.test_icon().cacheKey());
        QCOMPARE(shown_file(m.start_icon()), QStringLiteral(":/rc/img/toolbar/play.png"));
        QCOMPARE(shown_file(m.test_icon()), QStringLiteral(":/rc/img/toolbar/play.png"));
        QVERIFY(m.activity_log_icon().cacheKey() != m.node_log_icon().cacheKey());
        QCOMPARE(shown_file(m.activity_log_icon()), QStringLiteral(":/rc/img/toolbar/activity_log.png"));
        QCOMPARE(shown_file(m.node_log_icon()), QStringLiteral(":/rc/img/toolbar/activity_log.png"));
    }

    // The cache holds an icon once built, even one that shows nothing: it is not built again until a reset.
    void empty_cache_differs_from_null_icon() {
        IconManager m;
        m.reset_icons();
        // With the resources unregistered, the first read builds an icon that shows nothing. They
        // are registered again before any check can leave the test, so a failure here does not
        // take the images away from later tests.
        qCleanupResources();
        const QIcon broken = m.formula_icon();
        qInitResources();
        // The image is available again by now, so a rebuild would give a working icon with another
        // key. The same key means that the cache records having built the icon, not whether the
        // icon is null.
        QCOMPARE(m.formula_icon().cacheKey(), broken.cacheKey());
        QCOMPARE(shown_file(m.formula_icon()), QString());
        m.reset_icons();
        QCOMPARE(shown_file(m.formula_icon()), QStringLiteral(":/rc/img/toolbar/function.png"));
    }

    void region_icons_data() {
        QTest::addColumn<std::shared_ptr<CloudRegion>>("region");
        QTest::addColumn<QString>("file");
        QTest::newRow("no region") << std::shared_ptr<CloudRegion>() << QString();
        QTest::newRow("other kind") << std::shared_ptr<CloudRegion>(std::make_shared<UnknownRegion>()) << QString();
        QTest::newRow("cluster") << std::shared_ptr<CloudRegion>(std::make_shared<K8sRegion>(QStringLiteral("k")))
                                 << ":/rc/img/logos/vantora_16.png";
        QTest::newRow("aws") << std::shared_ptr<CloudRegion>(std::make_shared<AWSRegion>(QStringLiteral("us-east-1")))
                             << ":/rc/img/other/aws.png";
        QTest::newRow("local containers")
            << std::shared_ptr<CloudRegion>(std::make_shared<LocalContainerRegion>(QStringLiteral("docker")))
            << ":/rc/img/other/docker.png";
        QTest::newRow("local") << std::shared_ptr<CloudRegion>(std::make_shared<LocalRegion>(QStringLiteral("here")))
                               << ":/rc/img/explorer_types/laptop.png";
        // The last three rows fix the order for regions of two kinds: cluster before local
        // containers, aws before local, and local containers before local. Reordering the lookup
        // would leave the single-kind rows passing and break these.
        QTest::newRow("cluster on local containers")
            << std::shared_ptr<CloudRegion>(std::make_shared<K8sOnLocalContainers>()) << ":/rc/img/logos/vantora_16.png";
        QTest::newRow("aws and local") << std::shared_ptr<CloudRegion>(std::make_shared<AwsAndLocal>())
                                       << ":/rc/img/other/aws.png";
        QTest::newRow("local and containers") << std::shared_ptr<CloudRegion>(std::make_shared<ContainersAndLocal>())
                                              << ":/rc/img/other/docker.png";
    }
    void region_icons() {
        QFETCH(std::shared_ptr<CloudRegion>, region);
        QFETCH(QString, file);
        IconManager m;
        const QString log_before = log_text();
        // The raw pointer and the shared pointer forms must agree. In the "no region" row both
        // receive null and must return a null icon.
        const QIcon a = m.get_icon_by_region(region.get());
        const QIcon b = m.get_icon_by_region(CloudRegionPtr(region));
        QCOMPARE(shown_file(a), file);
        QCOMPARE(shown_file(b), file);
        QCOMPARE(a.isNull(), file.isEmpty());
        // Null icons all have the cacheKey 0, so the keys can differ only where an icon is
        // expected.
        if (!file.isEmpty()) QVERIFY(a.cacheKey() != b.cacheKey());  // never cached
        QCOMPARE(log_text(), log_before);                          // nothing logged
    }

    void region_kinds_keep_their_record() {
        // One object carries the flags of both its kinds, because each base sets its own flag in
        // the shared CloudRegion record. The flag of a kind it does not derive from stays false.
        const K8sOnLocalContainers r;
        QCOMPARE(r.name, QStringLiteral("mixed"));
        QVERIFY(r.is_k8s);
        QVERIFY(r.is_local_container);
        QVERIFY(!r.is_local);
        const CloudRegionPtr p = std::make_shared<AWSRegion>(QStringLiteral("eu-west-1"));
        QVERIFY(p->is_aws);
        QCOMPARE(p->hash_key(), QStringLiteral("aws:eu-west-1"));
        CloudNode node;
        node.region = p;
        // The copy holds the same region pointer as the original, and the two must count as the
        // same node.
        CloudNode other = node;
        QVERIFY(node.same_node(other));
    }

    void conn_type_icons() {
        IconManager m;
        for (VNTConn kind : all_vnt_conns()) {
            const QIcon a = m.get_icon_by_conn_type(kind);
            const QIcon b = m.get_icon_by_conn_type(kind);
            QVERIFY2(!a.isNull(), qPrintable(vnt_conn_name(kind)));
            // The expected path comes from the application's own table, so this checks that the
            // lookup uses that table and that the path leads to a known image, not which image a
            // kind should have.
            QCOMPARE(shown_file(a), VNTConnIcons::get_icon_path(kind));
            QVERIFY(a.cacheKey() != b.cacheKey());
        }
    }

    void conn_type_without_path_logs_one_warning() {
        IconManager m;
        const QString before = log_text();
        // A value outside the known kinds takes the branch without a path. The lookup is called
        // just once, so the single warning counted below belongs to this call.
        const QIcon icon = m.get_icon_by_conn_type(static_cast<VNTConn>(999));
        QVERIFY(icon.isNull());
        QCOMPARE(shown_file(icon), QString());
        // Cutting off the earlier length leaves only the text added since, so warnings from
        // previous tests are not counted.
        const QString added = log_text().mid(before.size());
        QCOMPARE(added.count(QStringLiteral(" warning [")), 1);
        QCOMPARE(added.count(QStringLiteral("Icon not found for conn_type : ")), 1);
        // The two counts alone could be met by separate lines. This pattern requires the level, a
        // number in brackets and the message to follow each other directly.
        QVERIFY(added.contains(QRegularExpression(QStringLiteral(" warning \\[\\d+\\] Icon not found for conn_type : "))));
    }
};

VNT_TEST_MAIN(TestIconStore)
#include "test_icon_store.moc"
