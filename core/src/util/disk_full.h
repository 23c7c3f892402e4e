#pragma once
// A full disk (or a used-up quota) named as such in the application's words; the system's own words stay in
// the details. The engine and Qt pass the system's text on ("No space left on device").
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <QFile>
#include <sys/statvfs.h>

namespace vantoracore {

inline bool errno_disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

inline bool tells_disk_full(const QString& text) {
    return text.contains(QString::fromLocal8Bit(std::strerror(ENOSPC)), Qt::CaseInsensitive) ||
           text.contains(QString::fromLocal8Bit(std::strerror(EDQUOT)), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("No space left on device"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("Disk quota exceeded"), Qt::CaseInsensitive);
}

// Less than 1 MiB free where a write just failed: for writers whose errors do not carry the system's code.
inline bool nearly_full(const QString& folder, qint64* free_bytes = nullptr) {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0) return false;
    const qint64 free = qint64(st.f_bavail) * qint64(st.f_frsize);
    if (free_bytes) *free_bytes = free;
    return free < (qint64(1) << 20);
}

inline const QString& disk_full_words() {
    static const QString words = QStringLiteral("the disk is full");
    return words;
}

// `message` with a generic or system reason replaced by "the disk is full", else that added after a colon.
inline QString with_disk_full(QString message) {
    if (message.contains(disk_full_words())) return message;
    static const QStringList generic{QStringLiteral("The query failed."), QStringLiteral("the archive could not be written"),
                                     QStringLiteral("the data could not be written"), QStringLiteral("Writing canceled by application"),
                                     QString::fromLocal8Bit(std::strerror(ENOSPC)), QString::fromLocal8Bit(std::strerror(EDQUOT))};
    for (const QString& g : generic)
        if (!g.isEmpty() && message.contains(g)) return message.replace(g, disk_full_words());
    while (message.endsWith(QLatin1Char('.'))) message.chop(1);
    return message.isEmpty() ? disk_full_words() : message + QStringLiteral(": ") + disk_full_words();
}

}  // namespace vantoracore
