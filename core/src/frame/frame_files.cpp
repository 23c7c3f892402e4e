#include "frame/frame_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace vantoracore::detail {

namespace {

// True when some open database holds the file's lock (or its state cannot be told: then it is left).
bool held(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    const bool locked = ::fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace

int sweep_unused_frame_files(const QString& folder, int min_age_s) {
    int removed = 0;
    try {
        if (folder.isEmpty()) return 0;
        const QDir dir(folder);
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-min_age_s);
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.duckdb")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& f : files) {
            if (f.isSymLink() || f.lastModified().toUTC() > before) continue;
            const QString wal = f.filePath() + QStringLiteral(".wal");
            const QFileInfo w(wal);
            if (w.exists() && w.lastModified().toUTC() > before) continue;
            if (held(f.filePath())) continue;
            if (QFile::remove(f.filePath())) {
                ++removed;
                QFile::remove(wal);
            }
        }
        // A log whose database is gone.
        for (const QFileInfo& w : dir.entryInfoList({QStringLiteral("*.duckdb.wal")}, QDir::Files | QDir::Hidden | QDir::System)) {
            if (w.isSymLink() || w.lastModified().toUTC() > before) continue;
            const QString database = w.filePath().chopped(4);
            if (!QFileInfo::exists(database) && QFile::remove(w.filePath())) ++removed;
        }
    } catch (...) {
        // Housekeeping: what cannot be removed now, a later start tries again.
    }
    return removed;
}

}  // namespace vantoracore::detail
