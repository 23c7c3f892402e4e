#include "sources/file_scan.h"
#include "sources/local_reader.h"

#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/work_shares.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cstdint>
#include <string>
#include <emmintrin.h>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sched.h>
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

qint64 ScanView::read(int fd, char* buf, qint64 len, qint64 at) const {
    if (!utf16le) return read_at(fd, buf, len, at);
    // The units in pieces of the caller's size at most, through a buffer of this thread's.
    thread_local std::vector<char> raw;
    if (raw.size() < static_cast<size_t>(2 * std::min(len, kFilePiece))) raw.resize(static_cast<size_t>(2 * std::min(len, kFilePiece)));
    qint64 done = 0;
    while (done < len) {
        const qint64 want = std::min(len - done, kFilePiece);
        const qint64 got = read_at(fd, raw.data(), 2 * want, start + 2 * (at + done)) / 2;
        const auto* u = reinterpret_cast<const unsigned char*>(raw.data());
        char* out = buf + done;
        qint64 k = 0;
        // 16 units at a time: a unit below 0x80 stays, any other becomes 0x80 (SSE2).
        const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80)), other = _mm_set1_epi16(0x80), zero = _mm_setzero_si128();
        for (; k + 16 <= got; k += 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 2 * k));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 2 * k + 16));
            const __m128i ascii_a = _mm_cmpeq_epi16(_mm_and_si128(a, high), zero), ascii_b = _mm_cmpeq_epi16(_mm_and_si128(b, high), zero);
            a = _mm_or_si128(_mm_and_si128(a, ascii_a), _mm_andnot_si128(ascii_a, other));
            b = _mm_or_si128(_mm_and_si128(b, ascii_b), _mm_andnot_si128(ascii_b, other));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packus_epi16(a, b));
        }
        for (; k < got; ++k) {
            const unsigned lo = u[2 * k], hi = u[2 * k + 1];
            out[k] = static_cast<char>(hi == 0 && lo < 0x80 ? lo : 0x80);
        }
        done += got;
        if (got < want) break;
    }
    return done;
}

namespace {

qint64 mtime_ns(const struct stat& st) { return qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Pieces of a snapshot: large, as the kernel copies them without our buffers.
constexpr qint64 kCopyPiece = qint64(8) << 20;

}  // namespace

HeldFile::HeldFile(const QString& path) : m_path(path) {
    // A file of a worker's home is opened from the home down, never through a link: a folder on the way
    // swapped for a link after the path's gate leads nowhere outside the home.
    m_fd = HomeEntry::open_file(path, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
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
    if (::fstat(m_fd, &st) != 0) return true;
    // Moved to a copy, the descriptor tells nothing of the file any more (the copy's time is its own). Another
    // load's lease on the same file moves this descriptor too, without this file's flag: the copy is then told by
    // its identity.
    const bool moved = m_moved->load() || st.st_dev != m_dev || st.st_ino != m_ino;
    if (!moved && (st.st_size != m_size || mtime_ns(st) != m_mtime_ns)) return true;
    const QByteArray native = QFile::encodeName(m_path);
    struct stat named {};
    if (::stat(native.constData(), &named) != 0 || named.st_dev != m_dev || named.st_ino != m_ino) return true;
    return moved && (named.st_size != m_size || mtime_ns(named) != m_mtime_ns);
}

void HeldFile::check_unchanged() const {
    if (changed()) fail_changed();
}

void HeldFile::fail_changed() const {
    throw SourceError(QFileInfo(m_path).fileName() + QStringLiteral(" changed while it was read"));
}

namespace {

// A cgroup v2 cpu.max: "<quota> <period>" in microseconds, or "max <period>" (no quota).
std::optional<double> cpu_max_share(const QString& dir) {
    QFile f(dir + QStringLiteral("/cpu.max"));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QList<QByteArray> parts = f.readAll().simplified().split(' ');
    if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
    bool quota_ok = false, period_ok = false;
    const double quota = parts[0].toDouble(&quota_ok), period = parts[1].toDouble(&period_ok);
    if (!quota_ok || !period_ok || quota <= 0 || period <= 0) return std::nullopt;
    return quota / period;
}

// The descriptors of this process open on the file (dev, ino), but `except`.
std::vector<int> descriptors_on(dev_t dev, ino_t ino, int except) {
    std::vector<int> out;
    for (const QString& name : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        struct stat st {};
        if (ok && fd != except && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino) out.push_back(fd);
    }
    return out;
}

// Makes `fd` (open on the file dev, ino) a descriptor of the copy at `copy`, at the same offset and with the same
// close-on-exec flag. False when it is no longer open on that file or the copy cannot be opened.
bool make_descriptor_of(int fd, const QByteArray& copy, dev_t dev, ino_t ino) {
    const int t = ::open(copy.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (t < 0) return false;
    const int fd_flags = ::fcntl(fd, F_GETFD);
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at > 0) ::lseek(t, at, SEEK_SET);
    // Looked at again right before the swap: the descriptor may have been closed meanwhile.
    struct stat st {};
    const bool same = fd_flags >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    const bool made = same && ::dup3(t, fd, (fd_flags & FD_CLOEXEC) ? O_CLOEXEC : 0) == fd;
    ::close(t);
    return made;
}

}  // namespace

double usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    double cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : std::max(1u, std::thread::hardware_concurrency());
    // The quota of the process's cgroup and of every cgroup above it ("0::/<path>" in /proc/self/cgroup).
    QFile self(QStringLiteral("/proc/self/cgroup"));
    QString path;
    if (self.open(QIODevice::ReadOnly))
        for (const QByteArray& line : self.readAll().split('\n'))
            if (line.startsWith("0::")) path = QString::fromUtf8(line.mid(3)).trimmed();
    if (path.startsWith(QLatin1Char('/')) && !path.contains(QLatin1String("/../"))) {
        const QString root = QStringLiteral("/sys/fs/cgroup");
        for (QString dir = root + (path == QLatin1String("/") ? QString() : path);; dir = dir.section(QLatin1Char('/'), 0, -2)) {
            if (const auto share = cpu_max_share(dir)) cpus = std::min(cpus, *share);
            if (dir.size() <= root.size()) break;
        }
    }
    return std::max(0.01, cpus);
}

ReadLease::ReadLease(int fd, QString read_path, const HeldFile& held)
    : m_fd(fd), m_read_path(std::move(read_path)), m_name(QFileInfo(held.path()).fileName()), m_size(held.size()),
      m_held_moved(held.moved()) {
    struct stat st {};
    ::fstat(fd, &st);
    m_dev = st.st_dev;
    m_ino = st.st_ino;
}

std::shared_ptr<ReadLease> ReadLease::take(const HeldFile& held, int threads, std::function<CopyPlace()> place) {
    QFile limit(QStringLiteral("/proc/sys/fs/lease-break-time"));
    bool known = false;
    const double break_s = limit.open(QIODevice::ReadOnly) ? limit.readAll().trimmed().toDouble(&known) : 0.0;
    // The engine counts the machine's threads; a read gets no more CPUs than the process may use (on one CPU
    // held to a fifth, 16 counted threads let a lease stand for files of up to 18 GB).
    const double cpus = std::min<double>(std::max(1, threads), usable_cpus());
    if (!known || static_cast<double>(held.size()) > break_s * kLeaseReadBytesPerThreadSecond * cpus) return {};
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
    std::shared_ptr<ReadLease> lease(new ReadLease(fd, QStringLiteral("/proc/self/fd/") + QString::number(fd), held));
    // A writer that came before the lease may have changed it already.
    held.check_unchanged();
    if (place) {
        lease->m_place = std::move(place);
        lease->m_watch = std::thread([l = lease.get()] { l->watch(); });
    }
    return lease;
}

ReadLease::~ReadLease() {
    if (m_watch.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        m_watch.join();
    }
    ::close(m_fd);
}

void ReadLease::watch() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stop) {
        m_wake.wait_for(hold, std::chrono::milliseconds(20));
        // While a break is pending the kernel reports the type the lease is to become (F_UNLCK for a writer).
        if (m_stop || ::fcntl(m_fd, F_GETLEASE) == F_RDLCK) continue;
        hold.unlock();
        move_readers();
        return;
    }
}

void ReadLease::move_readers() {
    CopyPlace place;
    try {
        place = m_place();
        if (!copy_file_pieces(m_fd, m_size, place.path, [this] { return m_stop.load(); })) return;  // the kernel ended the lease
    } catch (const InterruptedError&) {
        return;  // the read ended meanwhile
    } catch (const CoreError& e) {
        // No room for the copy, say: the writer waits until the read ends, at most the break time.
        log_manager_glbl().get_logger().warning(QStringLiteral("%1 could not be copied for its readers while a writer waited: %2 %3")
                                                        .arg(m_name, e.message(), e.details()));
        return;
    }
    const QByteArray copy = QFile::encodeName(place.path);
    m_copy = std::move(place.keep);
    // The lease's own descriptor last: the lease goes with it, and its /proc/self/fd path then names the copy. A
    // reader that opened that path meanwhile is moved by the second look.
    // The held file's checks look at the file by its path from the first swap on.
    *m_held_moved = true;
    for (const int fd : descriptors_on(m_dev, m_ino, m_fd)) make_descriptor_of(fd, copy, m_dev, m_ino);
    make_descriptor_of(m_fd, copy, m_dev, m_ino);
    for (const int fd : descriptors_on(m_dev, m_ino, m_fd)) make_descriptor_of(fd, copy, m_dev, m_ino);
    *m_moved = true;
    log_manager_glbl().get_logger().info(QStringLiteral("%1 is read from a private copy from here on: another program opened it for writing")
                                             .arg(m_name));
}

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


namespace {

// Bits of a 64-byte block: byte k is bit k.
struct BlockMasks {
    std::uint64_t quote = 0, breaks = 0, sep = 0, frac = 0, radix = 0;
    // Where a number written with a leading zero may start: a '0' before a digit, after at most two of a quote, a
    // sign or a blank ("007", "-01", "\"-01"; a few other signs too, which only cost a look at the field); the last
    // three bytes of the block whenever they could begin one (their next bytes are in the next block).
    std::uint64_t zero_led = 0;
};

inline std::uint64_t mask_of(__m128i a, __m128i b, __m128i c, __m128i d) {
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(a))) |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(b))) << 16 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(c))) << 32 |
           static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(d))) << 48;
}

inline BlockMasks block_masks(const char* p, char delim) {
    // Letters compared folded to small ones ('E' | 0x20 is 'e'; '.' stays itself).
    const __m128i q = _mm_set1_epi8('"'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), sp = _mm_set1_epi8(delim),
                  dot = _mm_set1_epi8('.'), e = _mm_set1_epi8('e'), x = _mm_set1_epi8('x'), b = _mm_set1_epi8('b'),
                  under = _mm_set1_epi8('_'), small = _mm_set1_epi8(0x20), zero = _mm_set1_epi8('0'),
                  below_digits = _mm_set1_epi8('0' - 1), above_digits = _mm_set1_epi8('9' + 1),
                  // Bits 1 and 2 dropped: a blank or a quote (also '$', '&') reads 0x20, a sign (also ')', '/') 0x29.
                  fold = _mm_set1_epi8(static_cast<char>(0xF9)), blank_or_quote = _mm_set1_epi8(0x20), sign = _mm_set1_epi8(0x29);
    __m128i v[4];
    for (int k = 0; k < 4; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    __m128i mq[4], mb[4], ms[4], mf[4], mr[4], mz[4], md[4], mp[4];
    for (int k = 0; k < 4; ++k) {
        const __m128i folded = _mm_or_si128(v[k], small);
        mq[k] = _mm_cmpeq_epi8(v[k], q);
        mb[k] = _mm_or_si128(_mm_cmpeq_epi8(v[k], lf), _mm_cmpeq_epi8(v[k], cr));
        ms[k] = _mm_cmpeq_epi8(v[k], sp);
        mf[k] = _mm_or_si128(_mm_cmpeq_epi8(v[k], dot), _mm_cmpeq_epi8(folded, e));
        mr[k] = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, x), _mm_cmpeq_epi8(folded, b)), _mm_cmpeq_epi8(v[k], under));
        mz[k] = _mm_cmpeq_epi8(v[k], zero);
        md[k] = _mm_and_si128(_mm_cmpgt_epi8(v[k], below_digits), _mm_cmplt_epi8(v[k], above_digits));  // bytes past 0x7F compare below
        const __m128i folded_signs = _mm_and_si128(v[k], fold);
        mp[k] = _mm_or_si128(_mm_cmpeq_epi8(folded_signs, blank_or_quote), _mm_cmpeq_epi8(folded_signs, sign));
    }
    BlockMasks out{mask_of(mq[0], mq[1], mq[2], mq[3]), mask_of(mb[0], mb[1], mb[2], mb[3]), mask_of(ms[0], ms[1], ms[2], ms[3]),
                   mask_of(mf[0], mf[1], mf[2], mf[3]), mask_of(mr[0], mr[1], mr[2], mr[3])};
    const std::uint64_t z = mask_of(mz[0], mz[1], mz[2], mz[3]), d = mask_of(md[0], md[1], md[2], md[3]),
                        pre = mask_of(mp[0], mp[1], mp[2], mp[3]);
    const std::uint64_t zd = z & (d >> 1);  // "0" and a digit
    out.zero_led = zd | (pre & (zd >> 1)) | (pre & (pre >> 1) & (zd >> 2)) | ((z | pre) & (std::uint64_t(7) << 61));
    return out;
}

// A field's bytes that make it a number with a fraction or an exponent: digits, signs, blanks, '.', 'e', 'E' (and
// the quotes around it). Any other byte makes it one of the words read as missing ("None", "1.#IND").
bool number_bytes(const char* p, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const char c = p[k];
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == ' ' || c == '\t' || c == '.' || c == 'e' || c == 'E' || c == '"'))
            return false;
    }
    return true;
}

// pandas' missing-value words (the empty field aside), as a field holds them without quotes.
bool missing_word(std::string_view field) {
    static constexpr std::string_view words[] = {"#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN",
                                                 "<NA>", "N/A", "NA", "NULL", "NaN", "None", "n/a", "nan", "null"};
    for (const std::string_view w : words)
        if (w == field) return true;
    return false;
}

// A field of a boolean column that pandas reads as a boolean too, or as a missing value: its words True, TRUE,
// true, False, FALSE, false (the quotes around them aside), its missing-value words, nothing. DuckDB reads t, f,
// yes, no, 1, 0 and any case as booleans as well.
bool pandas_bool_bytes(const char* p, std::size_t n) {
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"') ++p, n -= 2;
    if (n == 0) return true;
    static constexpr std::string_view words[] = {"True", "TRUE", "true", "False", "FALSE", "false"};
    const std::string_view field(p, n);
    for (const std::string_view w : words)
        if (w == field) return true;
    return missing_word(field);
}

// The fields of a date or date-time column: an ISO date (YYYY-MM-DD), an ISO date-time (that date, a blank or
// 'T', HH:MM, then :SS and a fraction if any), or a zoned one (that date-time with its seconds, then Z, +HH,
// +HHMM or +HH:MM, or '-': DuckDB's cast refuses a zone after HH:MM), the quotes around it aside; nothing, or a
// missing-value word, is any. DuckDB's casts take far more
// (infinity, epoch, 2020-1-1, a year past 9999 or BC, a blank before, a day-first 03/04/2023 its sniffer chose),
// which pandas keeps as text. The rules a field breaks: kNotDate, kNotDateTime, kNotZoned (all for any other field).
constexpr unsigned char kNotDate = 8, kNotDateTime = 16, kNotZoned = 32;
constexpr unsigned char kDateRules = kNotDate | kNotDateTime | kNotZoned;
constexpr std::size_t kLongestDateField = 48;  // a zoned date-time with a long fraction, quoted
unsigned char date_rules_broken(const char* p, std::size_t n) {
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"') ++p, n -= 2;
    if (n == 0) return 0;
    const auto digits = [&](std::size_t at, std::size_t count) {
        for (std::size_t k = at; k < at + count; ++k)
            if (k >= n || p[k] < '0' || p[k] > '9') return false;
        return true;
    };
    // The length of a zone ending the field at `at`, or 0.
    const auto zone = [&](std::size_t at) -> std::size_t {
        const std::size_t z = n - at;
        if (z == 1 && p[at] == 'Z') return 1;
        if (z < 3 || (p[at] != '+' && p[at] != '-') || !digits(at + 1, 2)) return 0;
        if (z == 3 || (z == 5 && digits(at + 3, 2)) || (z == 6 && p[at + 3] == ':' && digits(at + 4, 2))) return z;
        return 0;
    };
    const bool date = n >= 10 && digits(0, 4) && p[4] == '-' && digits(5, 2) && p[7] == '-' && digits(8, 2);
    if (date && n == 10) return kNotDateTime | kNotZoned;
    if (date && n >= 16 && (p[10] == ' ' || p[10] == 'T') && digits(11, 2) && p[13] == ':' && digits(14, 2)) {
        if (n == 16) return kNotDate | kNotZoned;
        if (n >= 19 && p[16] == ':' && digits(17, 2)) {
            std::size_t end = 19;  // past the fraction's digits, if any
            if (n > 20 && p[19] == '.' && digits(20, 1))
                for (end = 20; end < n && p[end] >= '0' && p[end] <= '9'; ++end) {}
            if (end == n) return kNotDate | kNotZoned;
            if ((end == 19 || end > 20) && zone(end)) return kNotDate | kNotDateTime;
        }
    }
    return missing_word(std::string_view(p, n)) ? 0 : kDateRules;
}

constexpr unsigned char kFraction = 1, kPrefixed = 2, kBoolWord = 4;
// A field that is a number written with a radix prefix or digit groups ("0x9F767C", "-0b101", "1_000.5"; the
// quotes and blanks around it aside), of the bytes a number cast reads: a column holding one loads as text
// whatever else it holds, so the load can be told before its first read.
constexpr unsigned char kCoded = 128;
constexpr std::size_t kLongestCodedField = 64;
bool coded_number_bytes(const char* p, std::size_t n) {
    if (n >= 2 && p[0] == '"' && p[n - 1] == '"') ++p, n -= 2;
    while (n > 0 && (p[0] == ' ' || p[0] == '\t')) ++p, --n;
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\t')) --n;
    if (n > 0 && (p[0] == '+' || p[0] == '-')) ++p, --n;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (n >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X' || p[1] == 'b' || p[1] == 'B')) {
        const bool hex = p[1] == 'x' || p[1] == 'X';
        for (std::size_t k = 2; k < n; ++k) {
            const char c = p[k];
            if (!(c == '_' || (hex ? digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') : c == '0' || c == '1'))) return false;
        }
        return true;
    }
    // Digit groups: digits and '_' (one at least), a point and more of them, an exponent.
    bool digits = false, groups = false, point = false;
    std::size_t k = 0;
    for (; k < n; ++k) {
        const char c = p[k];
        if (digit(c)) digits = true;
        else if (c == '_' && digits) groups = true;
        else if (c == '.' && !point) point = true;
        else break;
    }
    if (k < n && (p[k] == 'e' || p[k] == 'E') && digits) {
        ++k;
        if (k < n && (p[k] == '+' || p[k] == '-')) ++k;
        if (k >= n) return false;
        for (; k < n; ++k)
            if (!digit(p[k])) return false;
    }
    return k == n && digits && groups;
}

constexpr std::size_t kLongestBoolWord = 10;  // of pandas_bool_bytes' words, with quotes

// A field that starts as a number written with a leading zero ("007", "-01", "00.5"; a quote and blanks before
// it aside), of its first `n` bytes. In a number column the rest of it is a number too.
constexpr unsigned char kLeadingZero = 64;
constexpr std::size_t kLeadingZeroBytes = 8;
bool leading_zero_bytes(const char* p, std::size_t n) {
    std::size_t k = 0;
    if (k < n && p[k] == '"') ++k;
    while (k < n && (p[k] == ' ' || p[k] == '\t')) ++k;
    if (k < n && (p[k] == '+' || p[k] == '-')) ++k;
    return k + 1 < n && p[k] == '0' && p[k + 1] >= '0' && p[k + 1] <= '9';
}

struct PieceScan {
    std::vector<unsigned char> found;
    bool odd_quotes = false;  // of the piece's own bytes
};

// The records of the piece [begin, end) that start after its first break, read on past `end` to finish the
// last; `quoted`: the quote state at `begin`; `have`: bytes from `begin` already in `buf` (kFilePiece at least).
// Blocks of 64 bytes are classed at once (separators, breaks, quotes, '.', 'e', 'E', and 'x', 'b' in either
// case, '_'), and only those bytes are visited; a field of a watched column holding one of the fraction signs
// is read again whole to tell a number from a word, one holding 'x', 'b' or '_' is a prefixed or grouped
// number outright (no missing-value word, nor any word a number cast takes, holds one). `watch` and `found` hold kFraction and kPrefixed bits; a column found is
// watched no more for that kind in the piece.
PieceScan scan_piece(int fd, char* buf, qint64 have, qint64 begin, qint64 end, qint64 n, bool quoted, char delim,
                     std::vector<unsigned char> watch, const ScanView& view) {
    const std::size_t width = watch.size();
    PieceScan out;
    out.found.assign(width, 0);
    bool in_record = false, frac = false, radix = false, done = false;
    std::size_t col = 0;
    qint64 field_start = begin;  // absolute
    std::size_t quotes = 0;
    std::string again;
    alignas(16) char tail[64];
    bool zero_led = true;  // the open field may start with a leading zero (unknown: its start was not in a block's masks)

    for (qint64 at = begin; !done && at < n;) {
        const qint64 got = at == begin && have > 0 ? std::min(have, n - at) : view.read(fd, buf, std::min(kFilePiece, n - at), at);
        if (got <= 0) break;
        const auto field_ends = [&](qint64 pos) {  // pos: absolute offset of the byte ending the field
            if (in_record && col < width && (watch[col] & kBoolWord)) {
                const qint64 len = pos - field_start;
                bool plain = len <= qint64(kLongestBoolWord);
                if (plain && len > 0) {
                    char word[kLongestBoolWord];
                    const char* bytes = field_start >= at ? buf + (field_start - at)
                                                          : view.read(fd, word, len, field_start) == len ? word : nullptr;
                    plain = bytes && pandas_bool_bytes(bytes, static_cast<std::size_t>(len));
                }
                if (!plain) out.found[col] |= kBoolWord, watch[col] &= ~kBoolWord;
            }
            if (in_record && col < width && (watch[col] & kDateRules)) {
                const qint64 len = pos - field_start;
                unsigned char broken = kDateRules;
                if (len <= qint64(kLongestDateField)) {
                    char field[kLongestDateField];
                    const char* bytes = field_start >= at ? buf + (field_start - at)
                                                          : view.read(fd, field, len, field_start) == len ? field : nullptr;
                    if (bytes) broken = date_rules_broken(bytes, static_cast<std::size_t>(len));
                }
                broken &= watch[col];
                if (broken) out.found[col] |= broken, watch[col] &= ~broken;
            }
            if (zero_led && in_record && col < width && (watch[col] & kLeadingZero) && pos - field_start >= 2) {
                // Only a field whose start the block's masks mark (zero_led): testing every field's first bytes
                // cost the scan a quarter more CPU.
                const std::size_t len = static_cast<std::size_t>(std::min<qint64>(pos - field_start, qint64(kLeadingZeroBytes)));
                char head[kLeadingZeroBytes];
                const char* bytes = field_start >= at ? buf + (field_start - at)
                                                      : read_at(fd, head, qint64(len), field_start) == qint64(len) ? head : nullptr;
                const bool zero = bytes && leading_zero_bytes(bytes, len);
                if (zero) out.found[col] |= kLeadingZero, watch[col] &= ~kLeadingZero;
            }
            if (in_record && radix && col < width && (watch[col] & kCoded)) {
                const qint64 len = pos - field_start;
                if (len <= qint64(kLongestCodedField)) {
                    char field[kLongestCodedField];
                    const char* bytes = field_start >= at ? buf + (field_start - at)
                                                          : view.read(fd, field, len, field_start) == len ? field : nullptr;
                    if (bytes && coded_number_bytes(bytes, static_cast<std::size_t>(len))) out.found[col] |= kCoded, watch[col] &= ~kCoded;
                }
            }
            if (in_record && frac && col < width && (watch[col] & kFraction)) {
                const qint64 len = pos - field_start;
                bool number = false;
                if (field_start >= at) {
                    number = number_bytes(buf + (field_start - at), static_cast<std::size_t>(len));
                } else if (len <= (qint64(1) << 20)) {  // begun in the buffer before
                    again.resize(static_cast<std::size_t>(len));
                    number = view.read(fd, again.data(), len, field_start) == len && number_bytes(again.data(), again.size());
                }
                if (number) out.found[col] |= kFraction, watch[col] &= ~kFraction;
            }
            frac = radix = false;
        };
        for (qint64 k = 0; k < got && !done; k += 64) {
            const char* block = buf + k;
            if (got - k < 64) {
                std::memset(tail, 0, sizeof tail);
                std::memcpy(tail, buf + k, static_cast<std::size_t>(got - k));
                block = tail;
            }
            const BlockMasks m = block_masks(block, delim);

            // The fraction signs between two visited bytes belong to the field open there.
            int from = 0;
            const auto take_signs = [&](int to) {
                if ((m.frac | m.radix) && in_record && col < width && (watch[col] & (kFraction | kPrefixed | kCoded))) {
                    const std::uint64_t span = (to >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << to) - 1) & (~std::uint64_t(0) << from);
                    if ((m.frac & span) && (watch[col] & kFraction)) frac = true;
                    if ((m.radix & span) && (watch[col] & kPrefixed)) out.found[col] |= kPrefixed, watch[col] &= ~kPrefixed;
                    if ((m.radix & span) && (watch[col] & kCoded)) radix = true;
                }
            };
            std::uint64_t events = m.quote | m.breaks | m.sep;
            while (events) {
                const int bit = __builtin_ctzll(events);
                events &= events - 1;
                const std::uint64_t one = std::uint64_t(1) << bit;
                const qint64 pos = at + k + bit;
                take_signs(bit);
                from = bit + 1;
                if (m.quote & one) {
                    quoted = !quoted;
                    if (pos < end) ++quotes;
                } else if (!quoted) {
                    field_ends(pos);
                    field_start = pos + 1;
                    zero_led = bit == 63 || bit + 1 >= got - k || ((m.zero_led >> (bit + 1)) & 1);
                    if (m.sep & one) {
                        ++col;
                    } else {
                        if (pos >= end) {
                            done = true;
                            in_record = false;
                            break;
                        }
                        in_record = true;
                        col = 0;
                    }
                }
            }
            if (!done && from < 64) take_signs(64);
        }
        if (!done) {
            if (at + got >= n) field_ends(n);  // the file's last record, without a break after it
            at += got;
            if (at >= end && !in_record) break;
        }
    }
    out.odd_quotes = quotes & 1;
    return out;
}

}  // namespace

CsvFractionPieces::CsvFractionPieces(qint64 size, char delim, const std::vector<bool>& watched, const ScanView& view)
    : m_size(size), m_delim(delim), m_view(view), m_scans(static_cast<std::size_t>((size + kFilePiece - 1) / kFilePiece)) {
    m_watch.reserve(watched.size());
    m_coded.assign(watched.size(), false);
    for (const bool w : watched) m_watch.push_back(w ? kFraction | kPrefixed | kBoolWord | kDateRules | kLeadingZero | kCoded : 0);
}

CsvFractionPieces::~CsvFractionPieces() = default;

std::vector<bool> CsvFractionPieces::coded_so_far() const {
    const std::lock_guard<std::mutex> hold(m_coded_lock);
    return m_coded;
}

void CsvFractionPieces::piece(int fd, char* buf, qint64 have, std::size_t i) {
    const qint64 begin = static_cast<qint64>(i) * kFilePiece, end = std::min(m_size, begin + kFilePiece);
    PieceScan s = scan_piece(fd, buf, have, begin, end, m_size, false, m_delim, m_watch, m_view);
    if (std::any_of(s.found.begin(), s.found.end(), [](unsigned char f) { return f & kCoded; })) {
        const std::lock_guard<std::mutex> hold(m_coded_lock);
        for (std::size_t c = 0; c < s.found.size(); ++c)
            if (s.found[c] & kCoded) m_coded[c] = true;
        m_coded_any = true;
    }
    m_scans[i] = {std::move(s.found), s.odd_quotes};
}

CsvNumberFields CsvFractionPieces::finish(int fd, const std::function<bool()>& interrupted) {
    // The quote state at a piece's start is that of the quotes before it (an escaped quote inside a quoted field
    // is two): only a piece that in fact begins inside a quoted field is scanned again.
    std::vector<std::size_t> inside;
    bool quoted = false;
    for (std::size_t i = 0; i < m_scans.size(); ++i) {
        if (quoted) inside.push_back(i);
        quoted = quoted != m_scans[i].odd_quotes;
    }
    if (!inside.empty()) {
        const std::size_t threads = std::min<std::size_t>(inside.size(), 16);
        std::vector<PieceBuffer> bufs;
        bufs.reserve(threads);
        for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(kFilePiece);
        const bool all = run_pieces(inside.size(), threads, [&](std::size_t j, std::size_t worker) {
            char* buf = bufs[worker].data();
            if (!buf) throw CoreError(ErrorKind::OSError, QStringLiteral("no memory for a scan of the file"));
            const std::size_t i = inside[j];
            const qint64 begin = static_cast<qint64>(i) * kFilePiece, end = std::min(m_size, begin + kFilePiece);
            m_scans[i].found = scan_piece(fd, buf, 0, begin, end, m_size, true, m_delim, m_watch, m_view).found;
            return true;
        }, interrupted);
        if (!all) throw InterruptedError();
    }
    const std::vector<bool> none(m_watch.size(), false);
    CsvNumberFields found{none, none, none, none, none, none, none, none};
    for (const Scan& s : m_scans)
        for (std::size_t c = 0; c < s.found.size() && c < m_watch.size(); ++c) {
            if (s.found[c] & kFraction) found.fraction[c] = true;
            if (s.found[c] & kPrefixed) found.prefixed[c] = true;
            if (s.found[c] & kBoolWord) found.other_words[c] = true;
            if (s.found[c] & kNotDate) found.not_date[c] = true;
            if (s.found[c] & kNotDateTime) found.not_date_time[c] = true;
            if (s.found[c] & kNotZoned) found.not_zoned[c] = true;
            if (s.found[c] & kLeadingZero) found.leading_zero[c] = true;
            if (s.found[c] & kCoded) found.coded[c] = true;
        }
    return found;
}

CsvNumberFields csv_fields_with_fraction(const QString& path, char delim, const std::vector<bool>& watched,
                                         const std::function<bool()>& interrupted, const ScanView& view) {
    const std::size_t width = watched.size();
    const std::vector<bool> none(width, false);
    CsvNumberFields found{none, none, none, none, none, none, none, none};
    if (std::count(watched.begin(), watched.end(), true) == 0) return found;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) throw CoreError(ErrorKind::OSError, QStringLiteral("the file cannot be opened for reading"));
    const int fd = f.handle();
    const qint64 n = view.units(f.size());
    if (n <= 0) return found;
    const std::size_t pieces = static_cast<std::size_t>((n + kFilePiece - 1) / kFilePiece);
    const std::size_t threads = static_cast<std::size_t>(std::clamp<qint64>(f.size() / (qint64(4) << 20), 1, 16));
    std::vector<PieceBuffer> bufs;
    bufs.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) bufs.emplace_back(kFilePiece);
    // Each piece is scanned once as if it began outside quotes, counting its quotes as it goes; a file without
    // quotes is read once.
    CsvFractionPieces scan(n, delim, watched, view);
    if (!run_pieces(pieces, threads, [&](std::size_t i, std::size_t worker) {
            char* buf = bufs[worker].data();
            if (!buf) throw CoreError(ErrorKind::OSError, QStringLiteral("no memory for a scan of the file"));
            scan.piece(fd, buf, 0, i);
            return true;
        }, interrupted))
        throw InterruptedError();
    return scan.finish(fd, interrupted);
}

}  // namespace vantoracore::detail
