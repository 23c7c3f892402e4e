#include "vantoracore/files.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "util/disk_full.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

namespace {

void refuse_symlink(const QString& path) {
    if (QFileInfo(path).isSymLink())
        throw CoreError(ErrorKind::OSError, QStringLiteral("Refusing to write through a symbolic link: %1").arg(path));
}

// A save replaces what is at its path by a rename: a device, a pipe or a socket there would be replaced too
// (run as root, a save onto /dev/null left a regular file that every later write on the machine went into).
void refuse_special(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                                                                   S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: it is not a regular file").arg(path));
}

// Run as root, a save by rename would leave root's new file where another user's was: it gets that user and
// group instead. Best effort: a file system without owners (vfat) keeps the save.
void keep_owner(int fd, const QString& path) {
    if (::geteuid() != 0) return;
    struct stat there {}, ours {};
    if (::lstat(QFile::encodeName(path).constData(), &there) != 0 || !S_ISREG(there.st_mode) || ::fstat(fd, &ours) != 0) return;
    if (ours.st_uid == there.st_uid && ours.st_gid == there.st_gid) return;
    [[maybe_unused]] const int rc = ::fchown(fd, there.st_uid, there.st_gid);
}

void ensure_folder(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(dir));
}

// Staged files and folders are recognised by name: `.<target name>.<id>.part` beside the target, and
// `staging-<label>-<id>` in the core's tmp folder; the journal there names each staged file by its id.
const QRegularExpression& id_re() {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{12}$"));
    return re;
}
const QRegularExpression& part_re() {
    static const QRegularExpression re(QStringLiteral("^\\..+\\.([0-9a-f]{12})\\.part$"));
    return re;
}
const QRegularExpression& staging_re() {
    static const QRegularExpression re(QStringLiteral("^staging-[a-z-]+-[0-9a-f]{12}$"));
    return re;
}

// Private copies of a load, and of an export to another worker, as earlier versions named them (QTemporaryDir's
// "text-XXXXXX", "export-XXXXXX"), not locked.
const QRegularExpression& legacy_copy_re() {
    static const QRegularExpression re(QStringLiteral("^(text|export)-[A-Za-z0-9]{6}$"));
    return re;
}

QString random_id() { return QUuid::createUuid().toString(QUuid::Id128).left(12); }
QString journal_dir() { return CoreDef::TEMP_FOLDER() + QStringLiteral("/staged"); }

bool same_inode(int fd, const QByteArray& path) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::lstat(path.constData(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Locks what was just made at `path` (fd open on it). A sweep may have locked and removed it in between: then
// the inode at the path differs (or is gone) and -1 tells the caller to make a new one.
int lock_fresh(const QByteArray& path, int fd) {
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !same_inode(fd, path)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes a staged file or folder whose writer is gone: its lock is free (a lock dies with its process).
// True when it is gone afterwards.
bool remove_if_unlocked(const QString& path, bool is_dir) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (is_dir ? O_DIRECTORY : 0));
    if (fd < 0) return errno == ENOENT;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_inode(fd, p))
        removed = is_dir ? QDir(path).removeRecursively() : ::unlink(p.constData()) == 0;
    ::close(fd);
    return removed;
}

void fsync_folder(const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // the rename is durable once the folder is on disk; some file systems refuse: nothing to do then
    ::close(fd);
}

// "Could not write <path>: <why>", a full disk named as such with the system's words in the details.
[[noreturn]] void write_failed(const QString& path, const QString& why, int err) {
    if (errno_disk_full(err) || tells_disk_full(why))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, disk_full_words()), why);
    throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: %2").arg(path, why));
}

}  // namespace

void AtomicFile::check_target(const QString& path) {
    refuse_symlink(path);
    refuse_special(path);
}

void AtomicFile::write(const QString& path, const QByteArray& data, int mode) {
    check_target(path);
    ensure_folder(path);
    QSaveFile f(path);
    // Unbuffered: a short write (disk full) is seen here; buffered, Qt 6.4 commits the truncated file.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) write_failed(path, f.errorString(), errno);
    if (f.write(data) != data.size()) {
        // The write's own error: once canceled, Qt says only "Writing canceled by application".
        const int err = errno;
        const QString why = f.errorString();
        f.cancelWriting();
        write_failed(path, why, err);
    }
    if (mode != KEEP_MODE) ::fchmod(f.handle(), static_cast<mode_t>(mode));  // else QSaveFile has done it
    keep_owner(f.handle(), path);
    if (!f.commit()) write_failed(path, f.errorString(), errno);
}

AtomicFile::Staged::Staged(const QString& target, int mode) : m_target(QFileInfo(target).absoluteFilePath()), m_mode(mode) {
    check_target(m_target);
    ensure_folder(m_target);
    const QFileInfo fi(m_target);
    // The temp file is made and locked here, so a sweep (this process or another) never takes it while ours.
    QString id;
    int err = 0;
    for (int attempt = 0; attempt < 4 && m_lock_fd < 0; ++attempt) {
        id = random_id();
        m_temp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".") + id + QStringLiteral(".part");
        const QByteArray t = QFile::encodeName(m_temp);
        const int fd = ::open(t.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
            if (err != EEXIST) break;
            continue;
        }
        m_lock_fd = lock_fresh(t, fd);
    }
    if (m_lock_fd < 0) write_failed(m_target, QString::fromLocal8Bit(std::strerror(err ? err : EAGAIN)), err);
    // The journal lets the start-up sweep find this file if the process dies before commit or clean-up.
    if (QDir().mkpath(journal_dir())) {
        m_journal = journal_dir() + QLatin1Char('/') + id;
        try {
            AtomicFile::write(m_journal, m_temp.toUtf8(), 0600);
        } catch (const CoreError&) {
            m_journal.clear();  // the sweep before the next save to this target still finds it by name
        }
    }
}

AtomicFile::Staged::~Staged() {
    if (!m_done) ::unlink(QFile::encodeName(m_temp).constData());
    if (m_lock_fd >= 0) ::close(m_lock_fd);
    if (!m_journal.isEmpty()) QFile::remove(m_journal);
}

void AtomicFile::Staged::commit() {
    const QByteArray tmp = QFile::encodeName(m_temp);
    const int fd = ::open(tmp.constData(), O_RDONLY);
    if (fd < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: nothing was written").arg(m_target));
    ::fchmod(fd, static_cast<mode_t>(m_mode));
    keep_owner(fd, m_target);
    const int rc = ::fsync(fd);
    ::close(fd);
    if (rc != 0) {
        const int err = errno;
        write_failed(m_target, QString::fromLocal8Bit(std::strerror(err)), err);
    }
    check_target(m_target);
    if (::rename(tmp.constData(), QFile::encodeName(m_target).constData()) != 0) {
        const int err = errno;
        write_failed(m_target, QString::fromLocal8Bit(std::strerror(err)), err);
    }
    m_done = true;
    fsync_folder(QFileInfo(m_target).absolutePath());
}

void AtomicFile::sweep_stale(const QString& target) {
    try {
        const QDir journal(journal_dir());
        for (const QFileInfo& e : journal.entryInfoList(QDir::Files | QDir::Hidden)) {
            if (!id_re().match(e.fileName()).hasMatch()) continue;
            QFile j(e.filePath());
            const QString part = j.open(QIODevice::ReadOnly) ? QString::fromUtf8(j.read(8192)) : QString();
            const QFileInfo pi(part);
            const auto m = part_re().match(pi.fileName());
            // An entry naming anything but a staged file of its own id is dropped, and that path left alone.
            const bool ours = pi.isAbsolute() && m.hasMatch() && m.captured(1) == e.fileName();
            if (!ours || remove_if_unlocked(part, false)) QFile::remove(e.filePath());
        }
        const QDir tmp(CoreDef::TEMP_FOLDER());
        const QDateTime stale_before = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const QFileInfo& d : tmp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
            if (staging_re().match(d.fileName()).hasMatch()) remove_if_unlocked(d.filePath(), true);
            // Copies made by earlier versions held no lock: a day old, no load or export still uses them.
            else if (legacy_copy_re().match(d.fileName()).hasMatch() && d.lastModified().toUTC() < stale_before)
                QDir(d.filePath()).removeRecursively();
        }
        if (!target.isEmpty()) {
            const QFileInfo t(QFileInfo(target).absoluteFilePath());
            const QString prefix = QStringLiteral(".") + t.fileName() + QStringLiteral(".");
            const QDir dir(t.absolutePath());
            // The filter holds no character of the user's name (it could hold wildcards); the name is compared below.
            for (const QFileInfo& f : dir.entryInfoList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System)) {
                const QString name = f.fileName();
                if (name.size() == prefix.size() + 12 + 5 && name.startsWith(prefix) &&
                    id_re().match(name.mid(prefix.size(), 12)).hasMatch() && !f.isSymLink())
                    remove_if_unlocked(f.filePath(), false);
            }
        }
    } catch (...) {
        // A sweep is housekeeping: whatever it cannot remove now, a later one tries again.
    }
}

void AtomicFile::sweep_unlocked_folders(const QString& parent) {
    try {
        for (const QFileInfo& d : QDir(parent).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks))
            remove_if_unlocked(d.filePath(), true);
    } catch (...) {
        // Housekeeping, as sweep_stale.
    }
}

HeldFolder::HeldFolder(const QString& path) : m_path(QFileInfo(path).absoluteFilePath()) {
    const QByteArray p = QFile::encodeName(m_path);
    int err = 0;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) err = errno ? errno : EACCES;
    // A sweep may take the folder between its making and its lock: then it is made again.
    for (int attempt = 0; !err && attempt < 4 && m_lock_fd < 0; ++attempt) {
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) {
            err = errno;
            break;
        }
        const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT) {
            err = errno;
            break;
        }
        m_lock_fd = lock_fresh(p, fd);
    }
    if (m_lock_fd < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("The folder %1 could not be made: %2")
                                                .arg(m_path, QString::fromLocal8Bit(std::strerror(err ? err : EAGAIN))));
}

HeldFolder::~HeldFolder() { ::close(m_lock_fd); }

bool HeldFolder::still_there() const { return same_inode(m_lock_fd, QFile::encodeName(m_path)); }

StagingDir::StagingDir(const QString& label) {
    const QString base = CoreDef::TEMP_FOLDER();
    if (QDir().mkpath(base)) {
        for (int attempt = 0; attempt < 4 && m_lock_fd < 0; ++attempt) {
            const QString path = base + QStringLiteral("/staging-") + label + QLatin1Char('-') + random_id();
            const QByteArray p = QFile::encodeName(path);
            if (::mkdir(p.constData(), 0700) != 0) {
                if (errno == EEXIST) continue;
                break;
            }
            m_lock_fd = lock_fresh(p, ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (m_lock_fd >= 0) m_path = path;
        }
    }
    if (m_lock_fd < 0) throw CoreError(ErrorKind::OSError, QStringLiteral("a temporary folder could not be made under %1").arg(base));
}

StagingDir::~StagingDir() {
    QDir(m_path).removeRecursively();
    ::close(m_lock_fd);
}

}  // namespace vantoracore
