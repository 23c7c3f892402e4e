/*
 * Builds icons from embedded images and hands them out through one shared manager. Table icons are
 * filled in bulk by reset_icons() or one at a time by lazy_icon(), both following is_dark_mode;
 * the lookups by region and connection kind ignore the theme, build a fresh icon per call and turn
 * an exception into a log warning plus a null icon.
 */
#include "base/icon_store.h"

#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QThread>

using namespace vantoracore;

IconManager::IconManager() : logger(&log_manager_glbl().get_logger()) {}

void IconManager::reset_icons() {
    Q_ASSERT(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread());

    vantora_icon = QIcon(QStringLiteral(":/rc/img/vantora_32_32.png"));
    vantora_mini_icon = QIcon(QStringLiteral(":/rc/img/mini/vantora.png"));
// Assigning an empty QIcon first matters because addFile() adds to what an icon already holds;
// without it, images would pile up with each reset.
#define VNT_BUILD_EAGER_SINGLE(name, path) \
    name = QIcon();                        \
    name.addFile(QStringLiteral(path));
    VNT_EAGER_SINGLE_ICONS(VNT_BUILD_EAGER_SINGLE)
#undef VNT_BUILD_EAGER_SINGLE

    // The flag is read anew for every icon.
#define VNT_BUILD_EAGER_PAIRED(name, light, dark) \
    name = QIcon();                               \
    name.addFile(is_dark_mode ? QStringLiteral(dark) : QStringLiteral(light));
    VNT_EAGER_PAIRED_ICONS(VNT_BUILD_EAGER_PAIRED)
#undef VNT_BUILD_EAGER_PAIRED

#define VNT_EMPTY_CACHE(name, light, dark) _##name.reset();
    VNT_LAZY_ICONS(VNT_EMPTY_CACHE)
#undef VNT_EMPTY_CACHE
}

QIcon IconManager::lazy_icon(std::optional<QIcon>& cache, const char* light, const char* dark) {
    // An empty cache differs from a cached null icon: only the former is built.
    if (cache.has_value()) return *cache;
    cache.emplace();
    // With is_dark_mode true, table_mini_icon takes table_white.png, while err_icon has a null
    // dark path and keeps error.png.
    const char* path = (dark && is_dark_mode) ? dark : light;
    cache->addFile(QString::fromLatin1(path));
    return *cache;
}

#define VNT_DEFINE_LAZY(name, light, dark) \
    QIcon IconManager::name() { return lazy_icon(_##name, light, dark); }
VNT_LAZY_ICONS(VNT_DEFINE_LAZY)
#undef VNT_DEFINE_LAZY

QIcon IconManager::_get_icon(const QString& path) {
    QIcon icon;
    // addPixmap() ignores a null pixmap, so a path that does not load leaves the icon null without
    // an exception or a log entry.
    icon.addPixmap(QPixmap(path), QIcon::Normal, QIcon::Off);
    return icon;
}

QIcon IconManager::get_icon_by_region(const CloudRegion* region) {
    try {
        if (!region) return {};
        // First match wins: a region of two kinds shows the earlier kind's picture.
        if (dynamic_cast<const K8sRegion*>(region)) return _get_icon(QStringLiteral(":/rc/img/logos/vantora_16.png"));
        if (dynamic_cast<const AWSRegion*>(region)) return _get_icon(QStringLiteral(":/rc/img/other/aws.png"));
        if (dynamic_cast<const LocalContainerRegion*>(region))
            return _get_icon(QStringLiteral(":/rc/img/other/docker.png"));
        if (dynamic_cast<const LocalRegion*>(region))
            return _get_icon(QStringLiteral(":/rc/img/explorer_types/laptop.png"));
        return {};
    } catch (...) {
        // region is not null here: the null case returned before anything could throw.
        logger->warning(QStringLiteral("Icon not found for region : ") + region->name, true);
        return {};
    }
}

namespace {

// Falls back to the number, such as "VNTConn(7)", so that wording the warning inside a catch
// handler does not throw because a kind has no name.
QString conn_text(VNTConn conn_type) {
    try {
        return vnt_conn_name(conn_type);
    } catch (...) {
        return QStringLiteral("VNTConn(%1)").arg(static_cast<int>(conn_type));
    }
}

}  // namespace

QIcon IconManager::get_icon_by_conn_type(VNTConn conn_type) {
    try {
        return _get_icon(VNTConnIcons::get_icon_path(conn_type));
    } catch (...) {
        logger->warning(QStringLiteral("Icon not found for conn_type : ") + conn_text(conn_type), true);
        return {};
    }
}

IconManager& icons_glbl() {
    static IconManager instance;
    return instance;
}
