#pragma once

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <sys/types.h>

// Reading a file in pieces on several threads (the JSON nesting scan, the search for a word). Read, not
// mapped: a mapped file cut short while it is read would end the process, and its pages would count to the
// process's memory.
namespace vantoracore::detail {

// Bytes of one piece; each thread holds one piece at a time. Small enough that a thread's buffer stays in its
// core's cache between the copy and the scan: over a 380 MiB file on 16 threads, 256 KiB pieces took 10-21 ms
// against 42-54 ms for 4 MiB ones (whose copies went out to memory and back).
constexpr qint64 kFilePiece = qint64(256) << 10;

// A piece's buffer, pages of its own mapped on first use and given back to the system when it goes (heap
// blocks of this size would stay with the process and add to its peak memory later).
class PieceBuffer {
public:
    explicit PieceBuffer(qint64 size) : m_size(size) {}
    PieceBuffer(const PieceBuffer&) = delete;
    PieceBuffer& operator=(const PieceBuffer&) = delete;
    PieceBuffer(PieceBuffer&& o) noexcept : m_size(o.m_size), m_data(o.m_data) { o.m_data = nullptr; }
    PieceBuffer& operator=(PieceBuffer&&) = delete;
    ~PieceBuffer();
    char* data();  // nullptr when the pages cannot be had
    qint64 size() const { return m_size; }

private:
    qint64 m_size;
    char* m_data = nullptr;
};

// A time of more than six fraction digits in a text file's bytes: ":ss.fffffff" (a colon, the seconds, a point
// and seven digits), `kFinerTimeBytes` long from `at`, its colon.
constexpr qint64 kFinerTimeBytes = 11;
inline bool finer_time_at(const char* at) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (at[0] != ':' || !digit(at[1]) || !digit(at[2]) || at[3] != '.') return false;
    for (qint64 k = 4; k < kFinerTimeBytes; ++k)
        if (!digit(at[k])) return false;
    return true;
}

// Reads `len` bytes at `offset` of `fd` into `buf`; the count read, less on an error or a file that shrank
// since its size was read.
qint64 read_at(int fd, char* buf, qint64 len, qint64 offset);

// How a scan reads a text file: its bytes as they are, or UTF-16 little-endian narrowed to one byte a unit (the
// unit itself below 0x80, else 0x80) from `start` on, past a byte order mark. Every ASCII character then stands
// at its place as in the text's UTF-8 and nothing else reads as one, so a scan of separators, quotes, breaks,
// digits and words finds there what it finds in a UTF-8 copy of the text, which need not be written. Offsets and
// sizes count units.
struct ScanView {
    bool utf16le = false;
    qint64 start = 0;
    qint64 units(qint64 file_bytes) const { return utf16le ? std::max<qint64>(0, file_bytes - start) / 2 : file_bytes; }
    // `len` units at unit `at` into `buf`: the count read (read_at's, in units).
    qint64 read(int fd, char* buf, qint64 len, qint64 at) const;
};

// A user's file held open for the whole of one load. It is opened once (O_NONBLOCK, so a FIFO put in its
// place never blocks the open), must be a regular file on that descriptor, and every reader of the load, ours
// and the engine's, opens `read_path()`: /proc/self/fd/N, the same file again, whatever the path names
// meanwhile. What it does not stop is the file being cut short, grown or rewritten in place, or the path
// being given to another file: `changed()` tells that afterwards, from the descriptor and the path.
class HeldFile {
public:
    // Throws CoreError: FileNotFoundError, PermissionError, or ValueError "it is not a regular file".
    explicit HeldFile(const QString& path);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    int fd() const { return m_fd; }
    const QString& path() const { return m_path; }
    const QString& read_path() const { return m_read_path; }
    qint64 size() const { return m_size; }
    // The size or modification time on the descriptor differs from the open's, or the path no longer
    // names this file. Once a lease moved the descriptor to a copy (`moved()`, or another load's lease on the same
    // file, which leaves the descriptor on a file of another identity), the file the path names is looked at
    // instead: the same file, size and modification time as at the open is unchanged.
    bool changed() const;
    // Turned true by a ReadLease that made this descriptor one of a copy of the file. Shared: the lease may
    // outlive the held file.
    const std::shared_ptr<std::atomic<bool>>& moved() const { return m_moved; }
    // Throws SourceError "<file> changed while it was read" when changed().
    void check_unchanged() const;
    [[noreturn]] void fail_changed() const;

private:
    QString m_path;
    QString m_read_path;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    qint64 m_size = 0;
    qint64 m_mtime_ns = 0;
    std::shared_ptr<std::atomic<bool>> m_moved = std::make_shared<std::atomic<bool>>(false);
};

// Where a lease's readers go when a writer comes: a new file's path in a private folder, and what keeps that
// folder (held as long as the lease object).
struct CopyPlace {
    QString path;
    std::shared_ptr<void> keep;
};

// A second read-only descriptor of a held file with the kernel's read lease on it: while it is held, another
// process (or this one) that opens the file for writing or truncates it waits until the lease goes, up to the
// kernel's lease-break-time (/proc/sys/fs/lease-break-time, 45 s by default); then the kernel ends the lease.
// An open with O_NONBLOCK (GNU truncate's) fails at once with EAGAIN instead, and the break goes on all the
// same. A reader that must never see the file cut short under it (DuckDB's JSON reader spins for good then, and
// spins as well when it is interrupted) reads `read_path()`, this descriptor's /proc/self/fd/N.
// Given a place, the lease is watched while it stands: once a writer waits on it (or the lease is gone), the
// file is copied there in the kernel while the writer still waits, every descriptor this process has on the
// file (the engine's, the held file's, this one last) is made one of that copy at the same offset, and the
// lease goes with this descriptor: the readers go on over the same bytes, never cut short, the writer goes on
// after the copy, and `moved()` turns true (the held file's too). Whether the file changed is then told by the
// file itself (HeldFile::changed): a writer that was refused (O_NONBLOCK) or wrote nothing leaves it as it was,
// and the read over the copy is the file's. No signal is asked for when a writer comes.
class ReadLease {
public:
    // Null when the kernel gives no lease (the file is open for writing somewhere, belongs to another user, or
    // lies on a file system without leases), or when a read of the file could outlast the break time on the
    // CPUs this process really gets (`threads`, at most its affinity's and its cgroup's cpu.max quota) at
    // `kLeaseReadBytesPerThreadSecond` each. Throws SourceError "<file> changed while it was read" when the held
    // file changed before the lease.
    static std::shared_ptr<ReadLease> take(const HeldFile& held, int threads, std::function<CopyPlace()> place = {});
    ~ReadLease();  // stops the watch (a copy under way is given up) and lets the lease go
    ReadLease(const ReadLease&) = delete;
    ReadLease& operator=(const ReadLease&) = delete;
    const QString& read_path() const { return m_read_path; }
    // The readers were moved to the copy: a writer came. Shared, so it outlives the lease.
    std::shared_ptr<const std::atomic<bool>> moved() const { return m_moved; }

private:
    ReadLease(int fd, QString read_path, const HeldFile& held);
    void watch();
    void move_readers();

    int m_fd;
    QString m_read_path;
    QString m_name;
    dev_t m_dev;
    ino_t m_ino;
    qint64 m_size;
    std::function<CopyPlace()> m_place;
    std::shared_ptr<void> m_copy;  // the copy's folder, once made
    std::shared_ptr<std::atomic<bool>> m_moved = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_held_moved;  // the held file's flag
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::thread m_watch;
};

// Bytes a second that one thread of DuckDB's JSON reader is counted to read when a lease's break time is
// weighed (it read 73 MB a second a thread over 20M records of seven fields).
constexpr double kLeaseReadBytesPerThreadSecond = 25e6;

// The CPUs this process may run on at once: the calling thread's affinity count, at most its cgroup v2
// cpu.max quota (a share of one CPU where the quota is below one period), never below a hundredth.
double usable_cpus();

// Copies the first `size` bytes of `fd` into a new file `to` (0600) in pieces on several threads, in the
// kernel where it can (copy_file_range). False when the source gave fewer bytes (it shrank meanwhile); throws
// CoreError(OSError) when the copy cannot be written, InterruptedError when `interrupted` says so.
bool copy_file_pieces(int fd, qint64 size, const QString& to, const std::function<bool()>& interrupted);

// The fields of a CSV text (UTF-8 or another ASCII-based encoding; quote and escape '"'; records end at LF,
// CR LF or a lone CR outside quotes) past its first record, the header: for each position i where `watched[i]`,
// whether a field at that position holds '.', 'e' or 'E' among the signs of a number (`fraction`), whether one
// holds 'x' or 'b' in either case or '_' (`prefixed`), and whether one is other than pandas' boolean and
// missing-value words (`other_words`), and the date rules below. An integer read (DuckDB's) takes "38.71" as 39 and "1e3" as 1000, so
// over a column typed whole from its first rows this finds the values it rounded or that pandas reads as
// floats; it takes "0x1F" as 31, "0b101" as 5 and "1_000" as 1000 too (its float read "1_000.5"), which pandas
// keeps as text. Its boolean read takes "yes", "t" and "0",
// which pandas keeps as text. Read in pieces on several threads; a piece handles the records that start after
// its first record break, scanned as if it began outside quotes and again when the quotes before it are odd.
// Throws InterruptedError when `interrupted` says so.
// For dates, whether a field is other than an ISO date (`not_date`: YYYY-MM-DD), other than an ISO
// date-time (`not_date_time`: that date, a blank or 'T', HH:MM and then :SS with a fraction if any) and other
// than a zoned one (`not_zoned`: that date-time with :SS, then Z, +HH, +HHMM or +HH:MM, or '-'); nothing and the
// missing-value words are all three. DuckDB's date casts take "infinity", "epoch", "2020-1-1", "12020-01-01",
// BC dates, a zoned date-time into a TIMESTAMP and a date-time into a date, its sniffer day-first dates, all of
// which pandas keeps as text.
// `leading_zero`: a field is a number written with a leading zero ("007", "-01", "00.5"), which pandas reads as a
// number and DuckDB's number casts read without its zeros.
// `coded`: a field is a number written with a radix prefix or digit groups ("0x1F", "0b101", "1_000"), as DuckDB's
// number casts read it and pandas keeps it as text: narrower than `prefixed` (any 'x', 'b' or '_'), so that it
// holds in a text column only where such a code stands.
struct CsvNumberFields {
    std::vector<bool> fraction, prefixed, other_words, not_date, not_date_time, not_zoned, leading_zero, coded;
};
CsvNumberFields csv_fields_with_fraction(const QString& path, char delim, const std::vector<bool>& watched,
                                         const std::function<bool()>& interrupted = {}, const ScanView& view = {});

// The same scan in another reading of the file's pieces of kFilePiece (the encoding check's): `piece` from that
// reading's threads, once for each piece, with the bytes it read there; `finish` after, which scans again the
// pieces that begin inside a quoted field (rare: a file without quotes is read once) and gives the answer.
class CsvFractionPieces {
public:
    CsvFractionPieces(qint64 size, char delim, const std::vector<bool>& watched, const ScanView& view = {});
    ~CsvFractionPieces();
    CsvFractionPieces(const CsvFractionPieces&) = delete;
    CsvFractionPieces& operator=(const CsvFractionPieces&) = delete;
    // Piece i, its first `have` bytes in `buf` (which holds kFilePiece bytes at least and is read on into).
    void piece(int fd, char* buf, qint64 have, std::size_t i);
    CsvNumberFields finish(int fd, const std::function<bool()>& interrupted = {});
    // The columns where a piece scanned so far found a `coded` field, as the pieces come in (a piece that begins
    // inside a quoted field may be wrong until `finish`): what a load can take before its first read ends.
    bool coded_found() const { return m_coded_any.load(); }
    std::vector<bool> coded_so_far() const;

private:
    struct Scan {
        std::vector<unsigned char> found;
        bool odd_quotes = false;
    };
    qint64 m_size;
    char m_delim;
    ScanView m_view;
    std::vector<unsigned char> m_watch;
    std::vector<Scan> m_scans;
    mutable std::mutex m_coded_lock;
    std::vector<bool> m_coded;
    std::atomic<bool> m_coded_any{false};
};

}  // namespace vantoracore::detail
