// Model folder names, the tracking store's location and export names.
#include "vantoracore/models.h"
#include "vantoracore/core_def.h"
#include "vantoracore/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace vantoracore {

// Outer blanks go before safe_component sees the name, so " a" and "a" give the same folder name.
// Each run of blanks that is still there afterwards becomes a single underscore.
QString model_short_name(const QString& model_name) {
    QString name = FileNameUtil::safe_component(model_name.trimmed()).toLower();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    name.replace(blanks, QStringLiteral("_"));
    return name;
}

namespace {

const QString kUnsupported = QStringLiteral("Tracking server %1 is not supported by this Ruzid Ivedur");

// True when no component of the absolute, clean `path` that exists is a symbolic link.
bool reached_without_links(const QString& path) {
    QString walked;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        walked += u'/' + part;
        const QFileInfo info(walked);
        // The link test has to come before exists(), which follows links: a dangling link would
        // count as missing and end the walk as accepted.
        if (info.isSymLink()) return false;
        // Nothing can exist below a missing component, so a store folder that is yet to be created
        // passes.
        if (!info.exists()) break;
    }
    return true;
}

}  // namespace

TrackingStore resolve_tracking_store(const std::optional<QString>& uri, const QString& home) {
    const QString text = uri.value_or(QString()).trimmed();
    if (text.isEmpty())
        return {QDir::cleanPath(home + u'/' + CoreDef::CONFIG_DIR + QStringLiteral("/registry")), OPResult::ok()};
    const qsizetype colon = text.indexOf(u':');
    const QString scheme = colon > 0 ? text.left(colon) : QString();
    if (scheme.compare(QLatin1String("file"), Qt::CaseInsensitive) != 0) {
        static const QRegularExpression scheme_form(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]{0,31}$"));
        // The message shows at most the scheme, as the rest of the URI may hold credentials.
        // "/data/x" has no colon and is shown as "(no scheme)".
        const QString shown = scheme_form.match(scheme).hasMatch() ? scheme : QStringLiteral("(no scheme)");
        return {{}, OPResult::fail(kUnsupported.arg(shown), std::nullopt, OPResultErrorCode::NOT_CONFIGURED)};
    }
    QString path = text.mid(colon + 1);
    if (path.startsWith(QLatin1String("//"))) path = QUrl(text).toLocalFile();
    // ".." must be looked for before cleanPath, which would fold "/a/../b" into "/b" and hide it.
    const bool bad = path.isEmpty() || !path.startsWith(u'/') || path.contains(QChar(0)) ||
                     path.split(u'/').contains(QStringLiteral(".."));
    if (bad)
        return {{}, OPResult::user_fail(QStringLiteral("A file tracking store needs an absolute folder path"))};
    path = QDir::cleanPath(path);
    if (!reached_without_links(path))
        return {{}, OPResult::fail(QStringLiteral("The tracking store's path may not pass through a symbolic link"),
                                   std::nullopt, OPResultErrorCode::ACCESS_DENIED)};
    return {path, OPResult::ok()};
}

OPResult check_export_name(const QString& name) {
    static const QRegularExpression ok(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    // "." and ".." are made of allowed characters, so the pattern alone would accept these two
    // folder references.
    if (ok.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..")) return OPResult::ok();
    return OPResult::user_fail(QStringLiteral("Export name may use letters, digits, '_', '.' and '-' (at most 64)"));
}

}  // namespace vantoracore
