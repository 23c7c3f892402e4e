#include "vantoracore/files.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/paths.h"
#include "util/disk_full.h"

#include <QDateTime>
#include <QMutex>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <memory>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

namespace {

void refuse_symlink(const QString& path) {
    if (QFileInfo(path).isSymLink()) throw link_refusal(path);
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
// `dir`: the folder `path` is named in (AT_FDCWD: `path` as it is).
void keep_owner(int fd, const QString& path, int dir = AT_FDCWD) {
    if (::geteuid() != 0) return;
    struct stat there {}, ours {};
    if (::fstatat(dir, QFile::encodeName(path).constData(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(there.st_mode) ||
        ::fstat(fd, &ours) != 0)
        return;
    if (ours.st_uid == there.st_uid && ours.st_gid == there.st_gid) return;
    [[maybe_unused]] const int rc = ::fchown(fd, there.st_uid, there.st_gid);
}

void ensure_folder(const QString& path) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(dir));
}

// Staged files are recognised by name, `.<target name>.<id>.part` beside the target; the journal in the core's tmp
// folder names each by its id. Folders there are told by their lock alone.
const QRegularExpression& id_re() {
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{12}$"));
    return re;
}
const QRegularExpression& part_re() {
    static const QRegularExpression re(QStringLiteral("^\\..+\\.([0-9a-f]{12})\\.part$"));
    return re;
}

// What tells a folder of the core's tmp folder as one of this version's, held while in use: a staging folder's
// name, or this mark inside a folder HeldFolder made there. Earlier versions held none of theirs (the standing
// `duckdb`, `duckdb-frames`, `blobs-agent`, their `<kind>-XXXXXX` copies): a run of such a version may still use
// one, so an unmarked folder goes only once a day old.
const char* held_mark() { return ".vantora-held"; }

bool marked_as_held(const QFileInfo& folder) {
    static const QRegularExpression staging(QStringLiteral("^staging-.+-[0-9a-f]{12}$"));
    if (staging.match(folder.fileName()).hasMatch()) return true;
    struct stat st {};
    return ::lstat(QFile::encodeName(folder.filePath() + QLatin1Char('/') + QLatin1String(held_mark())).constData(), &st) == 0 &&
           S_ISREG(st.st_mode);
}

// The journal's folder: the sweep's own record, not a folder of work.
const QString& journal_name() {
    static const QString name = QStringLiteral("staged");
    return name;
}

QString random_id() { return QUuid::createUuid().toString(QUuid::Id128).left(12); }
QString journal_dir() { return CoreDef::TEMP_FOLDER() + QLatin1Char('/') + journal_name(); }

// `dir`: the folder `path` is named in (AT_FDCWD: `path` as it is).
bool same_inode(int fd, const QByteArray& path, int dir = AT_FDCWD) {
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::fstatat(dir, path.constData(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Locks what was just made at `path` (fd open on it). A sweep may have locked and removed it in between: then
// the inode at the path differs (or is gone) and -1 tells the caller to make a new one.
int lock_fresh(const QByteArray& path, int fd, int dir = AT_FDCWD) {
    if (fd < 0) return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !same_inode(fd, path, dir)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

constexpr int MAX_DEPTH = 256;

bool empty_folder(int fd, int depth);

// Removes the entry `name` of the folder open at `parent`: a file or link itself, a folder with all it holds.
bool remove_entry_at(int parent, const char* name, int depth) {
    if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
    if (errno != EISDIR && errno != EPERM && errno != EACCES) return false;
    // A folder (or one in a folder a program made unwritable: opened up below by the caller's fchmod).
    int child = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0 && errno == EACCES) {
        // Unsearchable: opened up through its own descriptor, never a link's target.
        const int path_fd = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (path_fd >= 0) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(path_fd);
            ::chmod(self.constData(), 0700);
            child = ::openat(path_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(path_fd);
        }
    }
    if (child < 0) return errno == ENOENT;
    if (depth > MAX_DEPTH) {
        ::close(child);
        return false;
    }
    return empty_folder(child, depth + 1) && (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

// Removes all the folder open at `fd` holds (and closes fd); true when it is empty afterwards.
bool empty_folder(int fd, int depth) {
    ::fchmod(fd, 0700);  // a script may have made it unwritable; not ours to change otherwise (fails quietly)
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    std::vector<QByteArray> names;  // read first: removing while reading may skip entries
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    bool ok = true;
    for (const QByteArray& name : names) ok = remove_entry_at(::dirfd(d), name.constData(), depth) && ok;
    ::closedir(d);
    return ok;
}

// Removes a staged file or folder whose writer is gone: its lock is free (a lock dies with its process).
// True when it is gone afterwards.
bool remove_if_unlocked(const QString& path, bool is_dir) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (is_dir ? O_DIRECTORY : 0));
    if (fd < 0) return errno == ENOENT;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_inode(fd, p)) {
        if (!is_dir) {
            removed = ::unlink(p.constData()) == 0;
        } else {
            // Emptied through the locked descriptor: what is removed is the folder checked, whatever the path names now.
            const int walk = ::dup(fd);
            removed = walk >= 0 && empty_folder(walk, 0) && same_inode(fd, p) && ::rmdir(p.constData()) == 0;
        }
    }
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

namespace {

// What check_target refuses, judged on the entry `leaf` of the folder open at `dir`; `shown` names it.
void check_target_at(int dir, const QByteArray& leaf, const QString& shown) {
    struct stat st {};
    if (::fstatat(dir, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISLNK(st.st_mode)) throw link_refusal(shown);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: it is not a regular file").arg(shown));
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
    const QFileInfo fi(m_target);
    // In a worker's home the folder is reached from the home down and held: the checks, the temp file and the
    // rename are all done there, never by a name a process on the worker could swap meanwhile.
    if (NodeHome::holds(m_target) && QDir::cleanPath(m_target) != NodeHome::local_home()) {
        m_target = QDir::cleanPath(m_target);
        m_leaf = QFile::encodeName(fi.fileName());
        const QString shown = NodeHome::in_worker_words(m_target);
        m_held_dir = NodeHome::open_folder(fi.absolutePath(), shown, true);
        if (m_held_dir < 0)
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(NodeHome::in_worker_words(fi.absolutePath())));
        try {
            check_target_at(m_held_dir, m_leaf, shown);
        } catch (...) {
            ::close(m_held_dir);
            throw;
        }
    } else {
        check_target(m_target);
        ensure_folder(m_target);
    }
    // The temp file is made and locked here, so a sweep (this process or another) never takes it while ours.
    QString id;
    int err = 0;
    for (int attempt = 0; attempt < 4 && m_lock_fd < 0; ++attempt) {
        id = random_id();
        m_temp = fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".") + id + QStringLiteral(".part");
        const QByteArray t = QFile::encodeName(m_temp);
        constexpr int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        if (m_held_dir >= 0) m_temp_leaf = QFile::encodeName(QFileInfo(m_temp).fileName());
        const int fd = m_held_dir >= 0 ? ::openat(m_held_dir, m_temp_leaf.constData(), flags, 0600) : ::open(t.constData(), flags, 0600);
        if (fd < 0) {
            err = errno;
            if (err != EEXIST) break;
            continue;
        }
        m_lock_fd = m_held_dir >= 0 ? lock_fresh(m_temp_leaf, fd, m_held_dir) : lock_fresh(t, fd);
    }
    if (m_lock_fd < 0) {
        const QString shown = m_held_dir >= 0 ? NodeHome::in_worker_words(m_target) : m_target;
        if (m_held_dir >= 0) ::close(m_held_dir);
        write_failed(shown, QString::fromLocal8Bit(std::strerror(err ? err : EAGAIN)), err);
    }
    if (m_held_dir >= 0) m_fd_path = descriptor_path(m_lock_fd);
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
    if (!m_done) {
        if (m_held_dir >= 0)
            ::unlinkat(m_held_dir, m_temp_leaf.constData(), 0);
        else
            ::unlink(QFile::encodeName(m_temp).constData());
    }
    if (m_lock_fd >= 0) ::close(m_lock_fd);
    if (m_held_dir >= 0) ::close(m_held_dir);
    if (!m_journal.isEmpty()) QFile::remove(m_journal);
}

QString AtomicFile::Staged::folder_path() const {
    return m_held_dir >= 0 ? descriptor_path(m_held_dir) : QFileInfo(m_temp).absolutePath();
}

void AtomicFile::Staged::commit() {
    if (m_held_dir >= 0) {
        const QString shown = NodeHome::in_worker_words(m_target);
        ::fchmod(m_lock_fd, static_cast<mode_t>(m_mode));
        keep_owner(m_lock_fd, QFile::decodeName(m_leaf), m_held_dir);
        if (::fsync(m_lock_fd) != 0) {
            const int err = errno;
            write_failed(shown, QString::fromLocal8Bit(std::strerror(err)), err);
        }
        check_target_at(m_held_dir, m_leaf, shown);
        if (::renameat(m_held_dir, m_temp_leaf.constData(), m_held_dir, m_leaf.constData()) != 0) {
            const int err = errno;
            if (err == ENOENT) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write %1: nothing was written").arg(shown));
            write_failed(shown, QString::fromLocal8Bit(std::strerror(err)), err);
        }
        m_done = true;
        const int folder = ::openat(m_held_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return;
    }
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
        // Every folder of work is held while in use, whatever its kind: one nobody holds is nobody's.
        const QDir tmp(CoreDef::TEMP_FOLDER());
        const QDateTime stale_before = QDateTime::currentDateTimeUtc().addDays(-1);
        for (const QFileInfo& d : tmp.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks)) {
            if (d.fileName() == journal_name()) continue;
            // Folders made by earlier versions held no lock: a day old, no run of theirs still uses them.
            if (!marked_as_held(d) && d.lastModified().toUTC() >= stale_before) continue;
            remove_if_unlocked(d.filePath(), true);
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

HeldFolder::HeldFolder(const QString& path, bool shared, bool mark) : m_path(QFileInfo(path).absoluteFilePath()) {
    const QByteArray p = QFile::encodeName(m_path);
    int err = 0;
    if (!QDir().mkpath(QFileInfo(m_path).absolutePath())) err = errno ? errno : EACCES;
    // A sweep may take the folder between its making and its lock: then it is made again.
    bool made = false;
    for (int attempt = 0; !err && attempt < 4 && m_lock_fd < 0; ++attempt) {
        made = ::mkdir(p.constData(), 0700) == 0;
        if (!made && errno != EEXIST) {
            err = errno;
            break;
        }
        const int fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno != ENOENT) {
            err = errno;
            break;
        }
        if (shared && fd >= 0) {
            // Waits out a sweep removing it (its exclusive lock), then makes it again.
            while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
            }
            if (!same_inode(fd, p)) {
                ::close(fd);
                continue;
            }
            m_lock_fd = fd;
        } else {
            m_lock_fd = lock_fresh(p, fd);
        }
    }
    if (m_lock_fd < 0)
        throw CoreError(ErrorKind::OSError, QStringLiteral("The folder %1 could not be made: %2")
                                                .arg(m_path, QString::fromLocal8Bit(std::strerror(err ? err : EAGAIN))));
    // Marked as this version's when made here: a sweep then takes it once nobody holds it, whatever its age. One
    // found unmarked is an earlier version's, which may still use it: it stays unmarked.
    if (mark && made) {
        const int mark = ::openat(m_lock_fd, held_mark(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (mark >= 0) ::close(mark);
    }
}

HeldFolder::~HeldFolder() { ::close(m_lock_fd); }

bool HeldFolder::still_there() const { return same_inode(m_lock_fd, QFile::encodeName(m_path)); }

void HeldFolder::hold_for_process(const QString& path) {
    static QMutex mutex;
    // Kept to the end of the process: the lock goes with it.
    static auto* held = new std::map<QString, std::unique_ptr<HeldFolder>>;
    const QString key = QFileInfo(path).absoluteFilePath();
    QMutexLocker lock(&mutex);
    const auto it = held->find(key);
    if (it != held->end() && it->second->still_there()) return;
    try {
        (*held)[key] = std::make_unique<HeldFolder>(key, true, true);
    } catch (const CoreError&) {
        held->erase(key);  // its user reports what it cannot make there
    }
}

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
    remove_folder_tree(m_path);
    ::close(m_lock_fd);
}

bool remove_folder_tree(const QString& path) {
    const QFileInfo fi(QFileInfo(path).absoluteFilePath());
    const int parent = ::open(QFile::encodeName(fi.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return errno == ENOENT;
    const bool ok = remove_entry_at(parent, QFile::encodeName(fi.fileName()).constData(), 0);
    ::close(parent);
    return ok;
}

bool remove_folder_tree_at(int parent, const char* name) { return remove_entry_at(parent, name, 0); }

}  // namespace vantoracore
