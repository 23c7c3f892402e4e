/*
 * Walks one home folder and rebuilds its files and folders under another, in a single pass that
 * stops at the first failure. Each entry goes through the filters first and then through checks on
 * what already stands at its target, because the old file is removed before the new one is copied.
 * Whatever was copied before a failure stays in place.
 */
#include "worker/home_copy.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace vantoracore {

void copy_worker_home(const QString& from_home, const QString& to_home) {
    static const QStringList left_out{QStringLiteral("agent.log"), QStringLiteral("audit.log"), QStringLiteral("sessions"),
                                      CoreDef::CONFIG_DIR};
    const QDir from(from_home);
    QDirIterator it(from_home, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        const QString rel = from.relativeFilePath(path);
        // Only the first part of the relative path counts: sessions/a/b is left out, while
        // data/agent.log is copied.
        if (left_out.contains(rel.section(QLatin1Char('/'), 0, 0))) continue;
        if (info.isSymLink()) continue;
        const QString target = to_home + QLatin1Char('/') + rel;
        if (info.isDir()) {
            if (!QDir().mkpath(target)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not make %1").arg(rel));
            continue;
        }
        if (!info.isFile()) continue;
        QDir().mkpath(QFileInfo(target).path());
        if (QFileInfo(target).isSymLink() || QFileInfo(target).isDir())
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not replace %1").arg(rel));
        try {
            AtomicFile::check_target(target);  // a device, a pipe or a socket there is never removed for the copy
        } catch (const CoreError&) {
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not replace %1: it is not a regular file").arg(rel));
        }
        // QFile::copy refuses to overwrite, so the old file has to go first.
        QFile::remove(target);
        if (!QFile::copy(path, target)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not copy %1").arg(rel));
    }
}

}  // namespace vantoracore
