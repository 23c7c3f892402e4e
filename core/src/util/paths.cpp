/*
 * Turns paths between their node form and their local form, and opens files under the node's home
 * without following links. RemotePath checks a path as text and then joins it to a base folder,
 * while NodeHome holds the process-wide home, under a mutex, that the translations are measured
 * against. HomeEntry goes further than text: it walks down from the home one folder descriptor at
 * a time and opens the last name relative to its folder. Refusals throw CoreError, while failed
 * system calls come back as -1 with errno set.
 */
#include "vantoracore/paths.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore {

namespace {

[[noreturn]] void refuse(const QString& remote, const QString& reason, ErrorKind kind = ErrorKind::ValueError) {
    throw CoreError(kind, QStringLiteral("Refused path %1: %2").arg(remote, reason));
}

// Matches "C:" and "c:x" but not "1:", as only an ASCII letter before the colon counts.
bool is_drive(const QString& component) {
    return component.size() >= 2 && component.at(1) == QLatin1Char(':') && component.at(0).unicode() < 128 &&
           component.at(0).isLetter();
}

// Links in an existing base are resolved here, so the base itself may be reached through a link. A
// base that does not exist yet is only made absolute and cleaned.
QString canonical_base(const QString& base) {
    const QFileInfo info(base);
    const QString canonical = info.canonicalFilePath();  // empty when it does not exist yet
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

CoreError link_refusal(const QString& shown, const QString& link) {
    const QString what = link.isEmpty() || link == shown ? QStringLiteral("it") : link;
    return CoreError(ErrorKind::PermissionError,
                     QStringLiteral("Refused path %1: %2 is a symbolic link, and links are not followed").arg(shown, what));
}

// Returns what follows the cut, checked name by name: "/data/a/b.csv" with cut "/data/" gives
// "a/b.csv". An empty cut means the path must already be relative.
QString RemotePath::relative_part(const QString& remote, const QString& cut) {
    if (remote.contains(QChar(0))) refuse(remote, QStringLiteral("NUL character"));

    QString rest;
    if (cut.isEmpty()) {
        if (remote.startsWith(QLatin1Char('/'))) refuse(remote, QStringLiteral("absolute path"));
        rest = remote;
    } else {
        // Trailing slashes are dropped so that "/data" and "/data/" cut alike; a cut made of
        // slashes alone ends up empty and means the root.
        QString prefix = cut;
        while (prefix.endsWith(QLatin1Char('/'))) prefix.chop(1);
        if (prefix.isEmpty()) {  // the cut is the root itself
            if (!remote.startsWith(QLatin1Char('/'))) refuse(remote, QStringLiteral("not under ") + cut);
            rest = remote.mid(1);
        } else {
            // The added slash keeps "/database/x" from passing as something under "/data".
            if (remote != prefix && !remote.startsWith(prefix + QLatin1Char('/')))
                refuse(remote, QStringLiteral("not under ") + cut);
            rest = remote.mid(prefix.size());
            if (rest.startsWith(QLatin1Char('/'))) rest.remove(0, 1);
        }
    }
    if (rest.isEmpty()) refuse(remote, QStringLiteral("no file name"));
    // Catches a doubled slash after the cut: "/data//x" leaves "/x", which would read as absolute.
    if (rest.startsWith(QLatin1Char('/'))) refuse(remote, QStringLiteral("absolute path"));

    const QStringList components = rest.split(QLatin1Char('/'));
    for (const QString& c : components) {
        // Also refuses a trailing slash, since "a/" splits into "a" and an empty name.
        if (c.isEmpty()) refuse(remote, QStringLiteral("empty component"));
        if (c == QLatin1String(".") || c == QLatin1String("..")) refuse(remote, QStringLiteral("relative component"));
        if (c.contains(QLatin1Char('\\'))) refuse(remote, QStringLiteral("backslash"));
        if (is_drive(c)) refuse(remote, QStringLiteral("drive name"));
    }
    return rest;
}

QString RemotePath::join_under(const QString& base, const QString& remote, const QString& cut) {
    if (base.isEmpty()) refuse(remote, QStringLiteral("no local folder"));
    const QString rest = relative_part(remote, cut);
    const QStringList components = rest.split(QLatin1Char('/'));
    const QString root = canonical_base(base);
    // The link is named as `remote` names it: what comes before the components, then those up to the link.
    const QString lead = remote.left(remote.size() - rest.size());
    QString path = root;
    for (qsizetype i = 0; i < components.size(); ++i) {
        path += QLatin1Char('/') + components.at(i);
        // Tested at each step, because a link in the middle of the path would lead elsewhere even
        // if the last name is a plain file. Names that do not exist yet pass.
        if (QFileInfo(path).isSymLink()) throw link_refusal(remote, lead + components.mid(0, i + 1).join(QLatin1Char('/')));
    }
    const QString cleaned = QDir::cleanPath(path);
    // A root of "/" already ends in a slash; adding another would make the prefix test fail for
    // everything.
    const QString under = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (!cleaned.startsWith(under)) refuse(remote, QStringLiteral("outside the local folder"));
    return cleaned;
}

namespace {
struct HomeSlot {
    QMutex mutex;
    QString home;
};
HomeSlot& home_slot() {
    static HomeSlot slot;
    return slot;
}
}  // namespace

// Stored in canonical form, because the other methods compare paths with it as text. An empty
// argument clears it.
void NodeHome::set(const QString& local_home) {
    QMutexLocker l(&home_slot().mutex);
    home_slot().home = local_home.isEmpty() ? QString() : canonical_base(local_home);
}

QString NodeHome::local_home() {
    QMutexLocker l(&home_slot().mutex);
    return home_slot().home;
}

// The home itself is answered first, since join_under refuses a path with no name left after the
// cut.
QString NodeHome::to_local(const QString& node_path) {
    const QString home = local_home();
    if (home.isEmpty())
        throw CoreError(ErrorKind::NotConfigured, QStringLiteral("Ruzid Ivedur paths are read on a Ruzid Ivedur only"));
    QString p = node_path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    if (p == CoreDef::NODE_HOME_PATH) return home;
    return RemotePath::join_under(home, p, CoreDef::NODE_HOME_PATH);
}

// The reverse of to_local. The path is cleaned but its links are not resolved, so one that reaches
// the home through a link elsewhere is refused.
QString NodeHome::to_node(const QString& local_path) {
    const QString home = local_home();
    const QString p = QDir::cleanPath(QFileInfo(local_path).absoluteFilePath());
    if (!home.isEmpty() && p == home) return CoreDef::NODE_HOME_PATH;
    if (home.isEmpty() || !p.startsWith(home + QLatin1Char('/')))
        refuse(local_path, QStringLiteral("not under the Ruzid Ivedur's home"));
    return CoreDef::NODE_HOME_PATH + p.mid(home.size());
}

bool NodeHome::is_agent_own(const QString& top_name) {
    // agent.log and audit.log rotate to .1, .2, ...; .agent-port is where a container's agent writes its port.
    return top_name == CoreDef::CONFIG_DIR || top_name == QLatin1String("sessions") ||
           top_name == QLatin1String(".agent-port") || top_name.startsWith(QLatin1String("agent.log")) ||
           top_name.startsWith(QLatin1String("audit.log"));
}

// A text comparison that includes the home itself; the file need not exist. Without a home set the
// answer is false.
bool NodeHome::holds(const QString& local_path) {
    const QString home = local_home();
    if (home.isEmpty() || local_path.isEmpty()) return false;
    const QString p = QDir::cleanPath(QFileInfo(local_path).absoluteFilePath());
    return p == home || p.startsWith(home + QLatin1Char('/'));
}

// The lookahead makes the match end at a name boundary: with home "/srv/n", "/srv/n/a" is
// rewritten while "/srv/n2" and "/srv/n-old" stay.
QString NodeHome::in_worker_words(const QString& text) {
    const QString home = local_home();
    if (home.isEmpty() || home == CoreDef::NODE_HOME_PATH) return text;
    QString out = text;
    const QRegularExpression at_home(QRegularExpression::escape(home) + QStringLiteral("(?=/|$|[^\\w.-])"));
    return out.replace(at_home, CoreDef::NODE_HOME_PATH);
}

// Returns a descriptor the caller must close, or -1 with errno set. With make, missing folders are
// created on the way. A link below the home or a path outside it throws.
int NodeHome::open_folder(const QString& local_folder, const QString& shown_as, bool make) {
    const QString home = local_home();
    const QString shown = in_worker_words(shown_as);
    if (home.isEmpty() || (local_folder != home && !local_folder.startsWith(home + QLatin1Char('/'))))
        refuse(shown, QStringLiteral("not under the Ruzid Ivedur's home"));
    // Each name is opened relative to its parent's descriptor, so replacing a folder already
    // passed with a link cannot redirect the rest of the walk. O_PATH descriptors serve for
    // lookups, not for reading the folder.
    constexpr int walk = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // No O_NOFOLLOW here: the home is the trusted starting point, and the rule on links covers
    // what lies below it.
    int fd = ::open(QFile::encodeName(home).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const QStringList components = local_folder.mid(home.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString& component = components.at(i);
        const QByteArray name = QFile::encodeName(component);
        // The descriptor is closed first because refuse throws.
        if (name == "." || name == "..") {
            ::close(fd);
            refuse(shown, QStringLiteral("outside the local folder"));
        }
        int next = ::openat(fd, name.constData(), walk);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST means something else made the entry in the meantime. The second open uses the
            // same flags, so a link put there is still turned down.
            if (::mkdirat(fd, name.constData(), 0777) == 0 || errno == EEXIST) next = ::openat(fd, name.constData(), walk);
        }
        if (next < 0) {
            // Kept before fstatat and close, which may overwrite errno.
            const int err = errno;
            struct stat st {};
            // Opening a link with these flags can report ENOTDIR, just as a plain file does, so
            // the entry itself is looked at to tell them apart.
            const bool link = err == ELOOP || (err == ENOTDIR && ::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                                               S_ISLNK(st.st_mode));
            ::close(fd);
            if (link) throw link_refusal(shown, in_worker_words(home + QLatin1Char('/') + components.mid(0, i + 1).join(QLatin1Char('/'))));
            errno = err;
            return -1;
        }
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Splits the path into a folder, held open for the object's life, and a last name. A folder that
// cannot be opened does not throw here: its errno is kept for open to report.
HomeEntry::HomeEntry(const QString& local, const QString& shown, bool make_folders) {
    const QFileInfo fi(local);
    m_leaf = QFile::encodeName(fi.fileName());
    if (m_leaf.isEmpty() || m_leaf == "." || m_leaf == "..") refuse(NodeHome::in_worker_words(shown), QStringLiteral("not under the Ruzid Ivedur's home"));
    m_dir = NodeHome::open_folder(fi.path(), shown, make_folders);
    if (m_dir < 0) m_error = errno;
}

HomeEntry::~HomeEntry() {
    if (m_dir >= 0) ::close(m_dir);
}

// The caller owns the returned descriptor, which stays valid after this object is gone.
int HomeEntry::open(int flags, int mode) const {
    if (m_dir < 0) {
        errno = m_error;
        return -1;
    }
    // O_NOFOLLOW guards only the last name of a path, which is enough here because the leaf is a
    // single name.
    return ::openat(m_dir, m_leaf.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

int HomeEntry::open_file(const QString& path, const QString& shown, int flags, int mode) {
    if (NodeHome::holds(path)) {
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        // The home has no parent folder inside itself to open it from, so it takes the plain open
        // below.
        if (absolute != NodeHome::local_home()) {
            const int fd = HomeEntry(absolute, shown).open(flags, mode);
            // ELOOP is how open reports a link refused by O_NOFOLLOW; other failures are left to
            // the caller through errno.
            if (fd < 0 && errno == ELOOP && !(flags & O_PATH)) throw link_refusal(NodeHome::in_worker_words(shown));
            return fd;
        }
    }
    // Outside the home, links are followed as usual.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, mode);
}

// Gives code that takes a path a way to reach an open file; it holds only while the descriptor is
// open in the process that uses it.
QString descriptor_path(int fd) { return QStringLiteral("/proc/self/fd/") + QString::number(fd); }

// A negative field means there is nothing to do for it. Setting the flags to 0 clears
// close-on-exec, so keep survives into the program started next.
bool ChildDescriptors::apply() const {
    if (cwd >= 0 && ::fchdir(cwd) != 0) return false;
    return keep < 0 || ::fcntl(keep, F_SETFD, 0) == 0;
}

// Makes one usable file name from any text: "a/b:c" becomes "a_b_c", and "..." loses its dots and
// becomes "_".
QString FileNameUtil::safe_component(const QString& name) {
    static const QString reserved = QStringLiteral("<>:\"|?*/\\");
    QString out;
    out.reserve(name.size());
    for (const QChar ch : name) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || reserved.contains(ch))
            out += QLatin1Char('_');
        else
            out += ch;
    }
    int lead = 0;
    while (lead < out.size() && out.at(lead) == QLatin1Char('.')) ++lead;
    // Dropping leading dots rules out "." and ".." as well as hidden names.
    out.remove(0, lead);
    // At most 120 bytes of UTF-8, cutting only between code points.
    while (out.toUtf8().size() > 120) {
        // When the last unit is the second half of a surrogate pair, both halves go. For 41
        // characters of three bytes each, 123 bytes, one is removed to reach 120.
        int cut = out.size() - 1;
        if (cut > 0 && out.at(cut).isLowSurrogate()) --cut;
        out.truncate(cut);
    }
    if (out.isEmpty()) return QStringLiteral("_");
    return out;
}

}  // namespace vantoracore
