#include "vantoracore/files.h"

#include "vantoracore/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

namespace {

void refuse_symlink(const QString& path) {
    if (QFileInfo(path).isSymLink())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Refusing to write through a symbolic link: %1").arg(path));
}

void ensure_folder(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(dir));
}

}  // namespace

void AtomicFile::write(const QString& path, const QByteArray& data, int mode) {
    refuse_symlink(path);
    ensure_folder(path);
    QSaveFile f(path);
    // Unbuffered: a short write (disk full) is seen here; buffered, Qt 6.4 commits the truncated file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    if (f.write(data) != data.size()) {
        f.cancelWriting();
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
    }
    ::fchmod(f.handle(), static_cast<mode_t>(mode));
    if (!f.commit())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, f.errorString()));
}

AtomicFile::Staged::Staged(const QString& target, int mode) : m_target(QFileInfo(target).absoluteFilePath()), m_mode(mode) {
    refuse_symlink(m_target);
    ensure_folder(m_target);
    const QFileInfo fi(m_target);
    m_temp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".") +
             QUuid::createUuid().toString(QUuid::Id128).left(12) + QStringLiteral(".part");
}

AtomicFile::Staged::~Staged() {
    if (!m_done) QFile::remove(m_temp);
}

void AtomicFile::Staged::commit() {
    const QByteArray tmp = QFile::encodeName(m_temp);
    const int fd = ::open(tmp.constData(), O_RDONLY);
    if (fd < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: nothing was written").arg(m_target));
    ::fchmod(fd, static_cast<mode_t>(m_mode));
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(m_target, QString::fromLocal8Bit(std::strerror(errno))));
    refuse_symlink(m_target);
    if (::rename(tmp.constData(), QFile::encodeName(m_target).constData()) != 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(m_target, QString::fromLocal8Bit(std::strerror(errno))));
    m_done = true;
}

}  // namespace vantoracore
