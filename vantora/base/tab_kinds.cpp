/*
 * Tags tab objects with a kind, keeps the table of functions that build each kind, and deletes
 * temporary files once a worksheet has loaded them. The tag is an integer stored as a dynamic
 * property, so it can be read from any QObject, and as_worksheet checks it before casting.
 * Creators live in one shared registry and must be set before they are looked up; a kind without
 * one yields null.
 */
#include "base/tab_kinds.h"

#include "vantoracore/core_def.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

namespace {

constexpr const char* kKindProperty = "vnt_tab_kind";

}  // namespace

QString tab_kind_name(TabKind kind) {
    // There is no default case, so compilers can warn when a new kind lacks a name. A value
    // outside the enum falls through to the last return.
    switch (kind) {
    case TabKind::UNKNOWN: return QStringLiteral("UNKNOWN");
    case TabKind::EXPLORE: return QStringLiteral("EXPLORE");
    case TabKind::CLOUD: return QStringLiteral("CLOUD");
    case TabKind::WORKSHEET: return QStringLiteral("WORKSHEET");
    case TabKind::CODE: return QStringLiteral("CODE");
    case TabKind::CHART: return QStringLiteral("CHART");
    case TabKind::WEB_PAGE: return QStringLiteral("WEB_PAGE");
    case TabKind::EXT_SVC_PAGE: return QStringLiteral("EXT_SVC_PAGE");
    case TabKind::HELP: return QStringLiteral("HELP");
    case TabKind::TUTORIAL: return QStringLiteral("TUTORIAL");
    case TabKind::PROFILE: return QStringLiteral("PROFILE");
    case TabKind::FILE_TRANSFER: return QStringLiteral("FILE_TRANSFER");
    }
    return QStringLiteral("UNKNOWN");
}

void set_tab_kind(QObject* tab, TabKind kind) {
    if (tab) tab->setProperty(kKindProperty, static_cast<int>(kind));
}

TabKind tab_kind(const QObject* tab) {
    if (!tab) return TabKind::UNKNOWN;
    const QVariant value = tab->property(kKindProperty);
    bool ok = false;
    const int raw = value.toInt(&ok);
    // FILE_TRANSFER, value 11, is the upper bound, so it must stay the last enumerator or this
    // test must change with it. A stored 12 or -1 reads as UNKNOWN.
    if (!value.isValid() || !ok || raw < 0 || raw > static_cast<int>(TabKind::FILE_TRANSFER)) return TabKind::UNKNOWN;
    return static_cast<TabKind>(raw);
}

WorksheetTabHook* as_worksheet(Tab* tab) {
    if (!tab || tab_kind(tab) != TabKind::WORKSHEET) return nullptr;
    // The tag alone is not enough, since a placeholder may carry the worksheet kind without
    // implementing the interface; the cast then gives null.
    return dynamic_cast<WorksheetTabHook*>(tab);
}

// ---- registry

void TabKindRegistry::set_creator(TabKind kind, TabCreator creator) {
    // An empty creator erases the entry, so a stored one can be called without testing it and
    // has_creator stays truthful.
    if (creator)
        m_creators[kind] = std::move(creator);
    else
        m_creators.erase(kind);
}

void TabKindRegistry::remove_creator(TabKind kind) { m_creators.erase(kind); }

bool TabKindRegistry::has_creator(TabKind kind) const { return m_creators.count(kind) > 0; }

const TabCreator* TabKindRegistry::creator(TabKind kind) const {
    const auto it = m_creators.find(kind);
    // The pointer refers into the map: it survives changes to other kinds but not removal of this
    // one or clear().
    return it == m_creators.end() ? nullptr : &it->second;
}

void TabKindRegistry::set_settings_dialog_creator(SettingsDialogCreator creator) {
    m_settings_dialog_creator = std::move(creator);
}

void TabKindRegistry::clear() {
    m_creators.clear();
    m_settings_dialog_creator = nullptr;
}

TabKindRegistry& tab_kinds_glbl() {
    static TabKindRegistry instance;
    return instance;
}

bool remove_temp_file_after_load(const QString& file_path) {
    if (file_path.isEmpty()) return false;
    const QFileInfo info(file_path);
    // A link is never followed out of the temporary folder, and only plain files go.
    if (info.isSymLink()) return false;
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile()) return false;
    const QString temp_root = QFileInfo(vantoracore::CoreDef::TEMP_FOLDER()).canonicalFilePath();
    if (temp_root.isEmpty()) return false;
    // The closing slash makes the match stop at a folder boundary: with the root "/tmp/app", the
    // file "/tmp/app2/x" is refused.
    const QString prefix = temp_root.endsWith(QLatin1Char('/')) ? temp_root : temp_root + QLatin1Char('/');
    if (!canonical.startsWith(prefix)) return false;
    return QFile::remove(canonical);
}
