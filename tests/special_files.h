#pragma once
// Paths that are not regular files, made in a test's own folder: a pipe, a socket, a null device (1,3, only
// root makes one) and a link to a pipe beside it. A save onto one must refuse it in words and leave it as it
// was; made here, a save that failed to refuse replaces the test's node, never the machine's /dev/null.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace vnt_test {

inline QStringList special_file_kinds() {
    return {QStringLiteral("a pipe"), QStringLiteral("a socket"), QStringLiteral("a null device"), QStringLiteral("a link to a pipe")};
}

// What a save of `path` says when it refuses the node.
inline QString refusal_of_special(const QString& kind, const QString& path) {
    return kind == QLatin1String("a link to a pipe") ? QStringLiteral("Refused path %1: it is a symbolic link, and links are not followed").arg(path)
                                                     : QStringLiteral("Could not write %1: it is not a regular file").arg(path);
}

// The pipe a link made by make_special_file names.
inline QString linked_pipe_of(const QString& path) { return path + QStringLiteral(".pipe"); }

// Makes the node at `path`. Empty when made, else why not (the reason to skip the case).
inline QString make_special_file(const QString& kind, const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const auto failed = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    if (kind == QLatin1String("a pipe")) return ::mkfifo(p.constData(), 0666) == 0 ? QString() : failed();
    if (kind == QLatin1String("a null device")) {
        if (::geteuid() != 0) return QStringLiteral("only root makes a device node");
        return ::mknod(p.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0 ? QString() : failed();
    }
    if (kind == QLatin1String("a socket")) {
        sockaddr_un addr {};
        if (size_t(p.size()) >= sizeof(addr.sun_path)) return QStringLiteral("the path is too long for a socket");
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return failed();
        const int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
        const QString why = rc == 0 ? QString() : failed();
        ::close(fd);  // the node stays
        return why;
    }
    if (kind == QLatin1String("a link to a pipe")) {
        const QByteArray pipe = QFile::encodeName(linked_pipe_of(path));
        if (::mkfifo(pipe.constData(), 0666) != 0) return failed();
        return ::symlink(pipe.constData(), p.constData()) == 0 ? QString() : failed();
    }
    return QStringLiteral("no such kind: ") + kind;
}

// Whether `path` is still the node make_special_file made (a link still naming its pipe, still a pipe).
inline bool special_file_unchanged(const QString& kind, const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    if (kind == QLatin1String("a pipe")) return S_ISFIFO(st.st_mode);
    if (kind == QLatin1String("a socket")) return S_ISSOCK(st.st_mode);
    if (kind == QLatin1String("a null device")) return S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
    if (kind == QLatin1String("a link to a pipe")) {
        struct stat pipe {};
        const QByteArray target = QFile::encodeName(linked_pipe_of(path));
        char named[4096] = {};
        const ssize_t n = ::readlink(QFile::encodeName(path).constData(), named, sizeof(named) - 1);
        return S_ISLNK(st.st_mode) && n > 0 && QByteArray(named, int(n)) == target &&
               ::lstat(target.constData(), &pipe) == 0 && S_ISFIFO(pipe.st_mode);
    }
    return false;
}

}  // namespace vnt_test
