#include "sources/file_scan.h"
#include "sources/local_reader.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/work_shares.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore::detail {

PieceBuffer::~PieceBuffer() {
    if (m_data) ::munmap(m_data, static_cast<size_t>(m_size));
}

char* PieceBuffer::data() {
    if (!m_data && m_size > 0) {
        void* m = ::mmap(nullptr, static_cast<size_t>(m_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m != MAP_FAILED) m_data = static_cast<char*>(m);
    }
    return m_data;
}

qint64 read_at(int fd, char* buf, qint64 len, qint64 offset) {
    qint64 got = 0;
    while (got < len) {
        const ssize_t r = ::pread(fd, buf + got, static_cast<size_t>(len - got), static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
    }
    return got;
}

namespace {

qint64 mtime_ns(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Pieces of a snapshot: large, as the kernel copies them without our buffers.
constexpr qint64 kCopyPiece = qint64(8) << 20;

}  // namespace

HeldFile::HeldFile(const QString& path) : m_path(path) {
    const QByteArray native = QFile::encodeName(path);
    m_fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("the file does not exist"));
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("the file cannot be opened for reading"),
                        QString::fromLocal8Bit(std::strerror(e)));
    }
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        throw CoreError(ErrorKind::ValueError, QStringLiteral("it is not a regular file"));
    }
    // Reads block as usual from here on.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags >= 0) ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_size = st.st_size;
    m_mtime_ns = mtime_ns(st);
    // Without /proc the path itself is read, and changed() still tells a file put in its place.
    const QString by_fd = QStringLiteral("/proc/self/fd/") + QString::number(m_fd);
    struct stat again {};
    const QByteArray by_fd_native = QFile::encodeName(by_fd);
    m_read_path = ::stat(by_fd_native.constData(), &again) == 0 && again.st_dev == m_dev && again.st_ino == m_ino ? by_fd : path;
}

HeldFile::~HeldFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool HeldFile::changed() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0 || st.st_size != m_size || mtime_ns(st) != m_mtime_ns) return true;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat named {};
    return ::stat(native.constData(), &named) != 0 || named.st_dev != m_dev || named.st_ino != m_ino;
}

void HeldFile::check_unchanged() const {
    if (changed()) fail_changed();
}

void HeldFile::fail_changed() const {
    throw SourceError(QFileInfo(m_path).fileName() + QStringLiteral(" changed while it was read"));
}

std::shared_ptr<ReadLease> ReadLease::take(const HeldFile& held, int threads) {
    QFile limit(QStringLiteral("/proc/sys/fs/lease-break-time"));
    bool known = false;
    const double break_s = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toDouble(&known) : 0.0;
    if (!known || static_cast<double>(held.size()) > break_s * kLeaseReadBytesPerThreadSecond * std::max(1, threads))
        return {};
    const QByteArray by_fd = QFile::encodeName(QStringLiteral("/proc/self/fd/") + QString::number(held.fd()));
    const int fd = ::open(by_fd.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    struct stat st {}, was {};
    if (::fstat(fd, &st) != 0 || ::fstat(held.fd(), &was) != 0 || st.st_dev != was.st_dev || st.st_ino != was.st_ino ||
        ::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
        ::close(fd);
        return {};
    }
    // The kernel sends SIGIO to the holder when a writer comes, which would end the process; no owner, no signal.
    ::fcntl(fd, F_SETOWN, 0);
    std::shared_ptr<ReadLease> lease(new ReadLease(fd, QStringLiteral("/proc/self/fd/") + QString::number(fd)));
    // A writer that came before the lease may have changed it already.
    held.check_unchanged();
    return lease;
}

ReadLease::~ReadLease() { ::close(m_fd); }

bool copy_file_pieces(int fd, qint64 size, const QString& to, const std::function<bool()>& interrupted) {
    const QByteArray native = QFile::encodeName(to);
    const int out = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) throw CoreError(ErrorKind::OSError, QStringLiteral("a temporary copy of the file could not be written"),
                                 QString::fromLocal8Bit(std::strerror(errno)));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{out};
    std::atomic<bool> short_read{false};
    std::atomic<int> write_error{0};
    const std::size_t pieces = static_cast<std::size_t>((size + kCopyPiece - 1) / kCopyPiece);
    std::vector<PieceBuffer> bufs;  // only where the kernel cannot copy between these files
    bufs.reserve(8);
    for (int t = 0; t < 8; ++t) bufs.emplace_back(kFilePiece);
    const bool all = run_pieces(pieces, 8, [&](std::size_t i, std::size_t worker) {
        const qint64 begin = static_cast<qint64>(i) * kCopyPiece, end = std::min(size, begin + kCopyPiece);
        loff_t in_at = begin, out_at = begin;
        while (in_at < end) {
            const ssize_t n = ::copy_file_range(fd, &in_at, out, &out_at, static_cast<size_t>(end - in_at), 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) {
                short_read = true;
                return false;
            }
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) {
                write_error = errno;
                return false;
            }
            // Across file systems (older kernels) or file kinds the kernel does not copy: read and write.
            char* buf = bufs[worker].data();
            if (!buf) {
                write_error = ENOMEM;
                return false;
            }
            while (in_at < end) {
                const qint64 want = std::min<qint64>(kFilePiece, end - in_at);
                const qint64 got = read_at(fd, buf, want, in_at);
                if (got < want) {
                    short_read = true;
                    return false;
                }
                for (qint64 done = 0; done < got;) {
                    const ssize_t w = ::pwrite(out, buf + done, static_cast<size_t>(got - done), out_at + done);
                    if (w < 0 && errno == EINTR) continue;
                    if (w <= 0) {
                        write_error = w < 0 ? errno : ENOSPC;
                        return false;
                    }
                    done += w;
                }
                in_at += got;
                out_at += got;
            }
        }
        return true;
    }, interrupted);
    if (write_error)
        throw CoreError(ErrorKind::OSError, QStringLiteral("a temporary copy of the file could not be written"),
                        QString::fromLocal8Bit(std::strerror(write_error)));
    if (short_read) return false;
    if (!all) throw InterruptedError();
    return true;
}

}  // namespace vantoracore::detail
