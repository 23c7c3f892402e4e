/*
 * Supplies the debug switch and the base folders; autosave and temporary files sit under home_dir,
 * which VNT_HOME can move, while WORKING_DIR ignores it.
 */
#include "vantoracore/core_def.h"

#include <QDir>
#include <QtGlobal>

namespace vantoracore {

namespace {
std::atomic<bool>& debug_flag() {
    // The variable is read once, at first use; later changes come through set_debug. " Off "
    // counts as off, "2" as on.
    static std::atomic<bool> flag{[] {
        const QByteArray v = qgetenv("VNT_DEBUG").trimmed().toLower();
        return !v.isEmpty() && v != "0" && v != "false" && v != "no" && v != "off";
    }()};
    return flag;
}
}  // namespace

bool CoreDef::DEBUG() { return debug_flag().load(std::memory_order_relaxed); }
void CoreDef::set_debug(bool on) { debug_flag().store(on, std::memory_order_relaxed); }

QString CoreDef::home_dir() {
    const QString env = qEnvironmentVariable("VNT_HOME");
    // Cleaned so that appended subfolders join with one slash.
    if (!env.isEmpty()) return QDir::cleanPath(env);
    return QDir::homePath() + QLatin1Char('/') + CONFIG_DIR;
}

QString CoreDef::WORKING_DIR() { return QDir::homePath() + QStringLiteral("/vantora"); }
QString CoreDef::AUTOSAVE_PATH() { return home_dir() + QStringLiteral("/autosave"); }
QString CoreDef::TEMP_FOLDER() { return home_dir() + QStringLiteral("/tmp"); }

}  // namespace vantoracore
