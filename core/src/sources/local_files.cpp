// Local folder listings and quick looks at a file's head, for the explorer (one code for worker and app).
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"

#include "sources/file_scan.h"
#include "sources/json_reader.h"
#include "sources/local_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/text_encoding.h"
#include "vantoracore/work_shares.h"
#include "vantoracore/xlsx.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace vantoracore {

LocalFileMetaTree::LocalFileMetaTree(int max_level, bool get_dates_in_utc)
    : m_max_level(std::max(0, max_level)), m_utc(get_dates_in_utc) {}

namespace {

bool can_list(const QFileInfo& fi) { return fi.isDir() && fi.isReadable() && fi.isExecutable(); }

bool meta_less(const ObjectStorageMeta& a, const ObjectStorageMeta& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    const int c = a.name.compare(b.name, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a.name < b.name;
}

// Sorts by meta_less. A wide folder is sorted on the GUI thread: an ASCII name's lowered bytes compare as the
// case-blind comparison does, so most comparisons are plain byte comparisons, and only indices move.
void sort_entries(std::vector<ObjectStorageMeta>& entries) {
    struct Key {
        std::string lowered;  // empty: not ASCII, compared by meta_less (short names need no allocation)
        std::size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const QString& name = entries[i].name;
        std::string lowered(std::size_t(name.size()), '\0');
        bool ascii = !name.isEmpty();
        for (qsizetype j = 0; ascii && j < name.size(); ++j) {
            const char16_t ch = name.at(j).unicode();
            ascii = ch < 0x80;
            lowered[std::size_t(j)] = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + ('a' - 'A') : ch);
        }
        if (!ascii) lowered.clear();
        keys.push_back({std::move(lowered), i});
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        const ObjectStorageMeta& a = entries[x.at];
        const ObjectStorageMeta& b = entries[y.at];
        if (a.is_folder != b.is_folder) return a.is_folder;
        if (x.lowered.empty() || y.lowered.empty()) return meta_less(a, b);
        const int c = x.lowered.compare(y.lowered);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    std::vector<ObjectStorageMeta> sorted;
    sorted.reserve(entries.size());
    for (const Key& k : keys) sorted.push_back(std::move(entries[k.at]));
    entries = std::move(sorted);
}

}  // namespace

std::vector<ObjectStorageMeta> LocalFileMetaTree::get_tree(const QString& prefix) const {
    const QString folder =
        prefix.isEmpty() ? QDir::rootPath() : QDir::cleanPath(QDir::current().absoluteFilePath(prefix));
    const QFileInfo fi(folder);
    if (!fi.exists()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Folder not found: %1").arg(prefix));
    if (!fi.isDir()) throw CoreError(ErrorKind::OSError, QStringLiteral("Not a folder: %1").arg(prefix));
    if (!can_list(fi))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The folder cannot be read: %1").arg(prefix));
    return list_folder(folder, 0);
}

std::vector<ObjectStorageMeta> LocalFileMetaTree::get_tree_at(int folder_fd, const QString& folder) const {
#ifdef Q_OS_UNIX
    const int fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw CoreError(ErrorKind::PermissionError, QStringLiteral("The folder cannot be read: %1").arg(folder));
    struct stat st {};
    const bool searchable = ::fstat(fd, &st) == 0 && ::faccessat(folder_fd, ".", X_OK, 0) == 0;
    if (!searchable) {
        ::close(fd);
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The folder cannot be read: %1").arg(folder));
    }
    return list_folder(QDir::cleanPath(folder), 0, fd);
#else
    Q_UNUSED(folder_fd);
    return get_tree(folder);
#endif
}

// `folder_fd` (taken, closed here): the folder already open, listed instead of opening `folder` by name.
std::vector<ObjectStorageMeta> LocalFileMetaTree::list_folder(const QString& folder, int level, int folder_fd) const {
    std::vector<ObjectStorageMeta> out;
    bool cut = false;
    const QString head = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    auto add = [&](QString name, bool is_folder, bool is_link, qint64 size, const QDateTime& modified,
                   QString key = QString()) {
        ObjectStorageMeta m;
        m.key = key.isNull() ? head + name : std::move(key);
        m.name = std::move(name);
        m.prefix = folder;
        m.is_folder = is_folder;
        m.size = is_folder ? 0 : size;
        m.last_modified = modified;
        // Links are never descended into, so a link back up the tree cannot loop.
        if (m.is_folder && !is_link && level < m_max_level && can_list(QFileInfo(m.key))) {
            m.children = list_folder(m.key, level + 1);
            m.children_loaded = StorageMetaChildrenLoadStatus::LOADED;
        }
        out.push_back(std::move(m));
    };
#ifdef Q_OS_UNIX
    // One stat per entry, relative to the open folder. A wide folder is listed on the GUI thread, and the stats
    // are most of it: each batch of names read is looked at by a few threads at once, then taken in the order
    // read.
    DIR* dir = folder_fd >= 0 ? ::fdopendir(folder_fd) : ::opendir(QFile::encodeName(folder).constData());
    if (!dir && folder_fd >= 0) ::close(folder_fd);
    if (dir) {
        const int fd = ::dirfd(dir);
        struct Seen {
            std::string raw;
            unsigned char type = DT_UNKNOWN;
            bool kept = false;
            bool is_folder = false;
            bool is_link = false;
            qint64 size = 0;
            qint64 msecs = 0;
            QString name;
            QString key;
        };
        const auto look = [fd, &head](Seen& e) {
            // Follows links: a dangling link is skipped like any entry whose details cannot be read.
            struct stat st;
            if (::fstatat(fd, e.raw.c_str(), &st, 0) != 0) return;
            e.is_folder = S_ISDIR(st.st_mode);
            if (!e.is_folder && !S_ISREG(st.st_mode)) return;
            e.is_link = e.type == DT_LNK;
            if (e.type == DT_UNKNOWN) {
                struct stat lst;
                e.is_link = ::fstatat(fd, e.raw.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
            }
            e.size = qint64(st.st_size);
            e.msecs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
            e.name = QFile::decodeName(QByteArray::fromRawData(e.raw.data(), qsizetype(e.raw.size())));
            e.key = head + e.name;
            e.kept = true;
        };
        constexpr std::size_t kBatch = 16384;
        constexpr std::size_t kPerThread = 1024;
        std::vector<Seen> batch;
        bool more = true;
        while (more && !cut) {
            batch.clear();
            while (batch.size() < kBatch) {
                const dirent* entry = ::readdir(dir);
                if (!entry) {
                    more = false;
                    break;
                }
                const char* raw = entry->d_name;
                if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0'))) continue;
                batch.push_back({raw, entry->d_type});
            }
            try {
                run_in_shares(batch.size(), kPerThread, 3, [&](std::size_t from, std::size_t to) {
                    for (std::size_t i = from; i < to; ++i) look(batch[i]);
                });
            } catch (...) {
                ::closedir(dir);
                throw;
            }
            for (Seen& e : batch) {
                if (int(out.size()) >= kMaxEntriesPerFolder) {
                    cut = true;
                    break;
                }
                if (!e.kept) continue;
                add(std::move(e.name), e.is_folder, e.is_link, e.size,
                    QDateTime::fromMSecsSinceEpoch(e.msecs, m_utc ? Qt::UTC : Qt::LocalTime), std::move(e.key));
            }
            // The cut counts entries past the last one kept, read or not yet read.
            if (!cut && int(out.size()) >= kMaxEntriesPerFolder && more) {
                const dirent* entry = nullptr;
                while ((entry = ::readdir(dir)) != nullptr) {
                    const char* raw = entry->d_name;
                    if (!(raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))) break;
                }
                cut = entry != nullptr;
                more = false;
            }
        }
        ::closedir(dir);
    }
#else
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        if (int(out.size()) >= kMaxEntriesPerFolder) {
            cut = true;
            break;
        }
        const QFileInfo info = it.nextFileInfo();
        // exists() follows links: a dangling link is skipped like any entry whose details cannot be read.
        if (!info.exists() || (!info.isDir() && !info.isFile())) continue;
        const QDateTime t = info.lastModified();
        add(info.fileName(), info.isDir(), info.isSymLink(), info.size(), m_utc ? t.toUTC() : t.toLocalTime());
    }
#endif
    if (cut)
        log_manager_glbl().get_logger().warning(
            QStringLiteral("Folder %1 holds more than %2 entries; only %2 are listed").arg(folder, QString::number(kMaxEntriesPerFolder)));
    sort_entries(out);
    return out;
}

namespace {

// Row count from the file's metadata and the first rows; a file DuckDB cannot read gives neither.
void parquet_stats(const QString& path, const QString& shown, FileReadStats& stats) {
    try {
        DuckEngine& engine = engine_glbl();
        ConnLease lease = engine.connect();
        const auto rows = lease.query_rows(
            {QStringLiteral("SELECT num_rows FROM parquet_file_metadata($1)"), {Value::from_text(path)}}, 1);
        if (!rows.empty() && !rows.front().empty() && !rows.front().front().is_null())
            stats.estimated_rows = rows.front().front().as_int();
        stats.estimated_rows_exact = stats.estimated_rows.has_value();
        MaterializeOptions opts;
        opts.detect_widening = true;
        opts.nan_to_null = true;
        stats.preview_df = engine.materialize(
            lease,
            {QStringLiteral("SELECT * FROM read_parquet($1) LIMIT %1").arg(LocalFile::kPreviewRows), {Value::from_text(path)}},
            opts);
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(
            QStringLiteral("No preview of %1: %2 %3").arg(shown, e.message(), e.details()));
    }
}

// A workbook's first visible sheet up to the preview rows: the sheet is read no further. The total is the
// sheet's recorded used range, an estimate (it may hold blank rows, which are not read as data), unless
// the preview ended before its bound: then it read the whole sheet and its rows are the count.
void xlsx_stats(const QString& path, const QString& shown, FileReadStats& stats) {
    stats.estimated_rows = xlsx_dimension_rows(path);
    stats.estimated_rows_exact = false;
    try {
        ConnLease lease = engine_glbl().connect();
        stats.preview_df = detail::frame_from_xlsx(lease, path, LocalFile::kPreviewRows);
        if (stats.preview_df->row_count() < LocalFile::kPreviewRows) {
            stats.estimated_rows = stats.preview_df->row_count();
            stats.estimated_rows_exact = true;
        }
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(
            QStringLiteral("No preview of %1: %2 %3").arg(shown, e.message(), e.details()));
    }
}

// A JSON file's first records. The reader stops after the preview rows and detects types on them alone, so
// it reads only the file's first buffers. Nesting deeper than the typed reader takes gives no table: the
// head is checked, as the full check would scan the whole file.
void json_stats(const QString& path, const QString& shown, const QByteArray& head, FileReadStats& stats) {
    detail::JsonNestingScan scan;
    if (!scan.feed(head, detail::kJsonMaxTypedDepth)) return;
    try {
        DuckEngine& engine = engine_glbl();
        ConnLease lease = engine.connect();
        const QString table = QStringLiteral("json_head_") + QUuid::createUuid().toString(QUuid::Id128);
        detail::TableGuard guard{lease, table};
        lease.execute({QStringLiteral("CREATE TABLE frames.%1 AS SELECT * FROM read_json($1, maximum_depth=%2, "
                                      "sample_size=%3%4) LIMIT %3")
                           .arg(sql::ident(table), QString::number(detail::kJsonTypeDepth), QString::number(LocalFile::kPreviewRows),
                                detail::json_format_argument(path) + detail::json_date_arguments()),
                       {Value::from_text(path)}});
        detail::json_iso_dates(lease, detail::LoadTable{table, {}}, {});  // dates as the load types them
        detail::plain_json_columns(lease, detail::LoadTable{table, {}}, true, {});
        stats.preview_df =
            engine.materialize(lease, {QStringLiteral("SELECT * FROM frames.%1").arg(sql::ident(table)), {}});
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(
            QStringLiteral("No preview of %1: %2 %3").arg(shown, e.message(), e.details()));
    }
}

// Ends (one past the line break) of the records of a text table, blank lines left out; a line break inside
// quotes belongs to its field. LF, CR LF and a lone CR each end a record, as the load reads them, mixed too.
// An unfinished last record counts only when the text is the whole file.
std::vector<qsizetype> record_ends(const QString& text, bool complete) {
    std::vector<qsizetype> ends;
    bool quoted = false, blank = true;
    const QChar* d = text.constData();
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i].unicode();
        // A CR is a break of its own unless an LF follows; at the end of a head the next unit is not known yet.
        const bool lone_cr = c == u'\r' && (i + 1 < n ? d[i + 1].unicode() != u'\n' : complete);
        if (c == u'"') {
            quoted = !quoted;
            blank = false;
        } else if ((c == u'\n' || lone_cr) && !quoted) {
            if (!blank) ends.push_back(i + 1);
            blank = true;
        } else if (c != u'\r' && c != u' ' && c != u'\t') {
            blank = false;
        }
    }
    if (complete && !blank) ends.push_back(n);
    return ends;
}

}  // namespace

FileReadStats LocalFile::get_file_read_stats(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File not found: %1").arg(path));
    if (fi.isDir()) throw CoreError(ErrorKind::OSError, QStringLiteral("Not a file: %1").arg(path));
    // Opened without blocking and checked on the descriptor, as loads open a file: a FIFO or device put in its
    // place after the listing would block a plain open (and every read) for good. Every reader below reads the
    // file held here.
    std::optional<detail::HeldFile> held;
    try {
        held.emplace(path);
    } catch (const CoreError& e) {
        if (e.kind() == ErrorKind::FileNotFoundError)
            throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File not found: %1").arg(path));
        if (e.kind() == ErrorKind::ValueError) throw CoreError(ErrorKind::OSError, QStringLiteral("Not a regular file: %1").arg(path));
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The file cannot be read: %1").arg(path), e.details());
    }
    QFile file;
    if (!file.open(held->fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The file cannot be read: %1").arg(path),
                        file.errorString());
    const QString read_path = held->read_path();
    FileReadStats stats;
    stats.file_size = held->size();
    const QString kind = detail::local_file_kind(path);
    if (kind == QLatin1String("parquet")) {
        file.close();
        parquet_stats(read_path, path, stats);
        return stats;
    }
    if (kind == QLatin1String("xlsx")) {
        file.close();
        xlsx_stats(read_path, path, stats);
        return stats;
    }
    // Worksheet files are zip archives: nothing to see in their head.
    if (kind == QLatin1String("ws")) return stats;
    if (kind == QLatin1String("json")) {
        // Its first 64 KiB as text, and its first records as a table.
        const QByteArray head = file.read(kReadStatsHeadBytes);
        const QByteArray text_head = head.left(kReadStatsOtherTextBytes);
        if (!text_head.isEmpty() && !text_head.contains('\0')) {
            const DecodedText decoded = decode_text_bytes(text_head, text_head.size() >= *stats.file_size);
            if (decoded.check.encoding == TextEncoding::Utf8) stats.preview_text = decoded.text;
        }
        file.close();
        json_stats(read_path, path, head, stats);
        return stats;
    }

    const bool table = kind == QLatin1String("csv") || kind == QLatin1String("tsv");
    if (!table) {
        // Any other file: its first 64 KiB as text when they are UTF-8 without a NUL byte, else nothing.
        const QByteArray head = file.read(kReadStatsOtherTextBytes);
        if (head.isEmpty() || head.contains('\0')) return stats;
        const bool complete = head.size() >= *stats.file_size;
        const DecodedText decoded = decode_text_bytes(head, complete);
        if (decoded.check.encoding == TextEncoding::Utf8) stats.preview_text = decoded.text;
        return stats;
    }

    // The head grows (doubling) until it holds the header and kPreviewRows records, the whole file, or
    // kReadStatsHeadBytes; a record ends at a line break outside quotes.
    QByteArray head;
    DecodedText decoded;
    std::vector<qsizetype> ends;  // where each record of the decoded head ends (blank lines not counted)
    bool complete = false;
    for (qint64 want = kReadStatsFirstBytes;; want = std::min(want * 2, kReadStatsHeadBytes)) {
        const QByteArray more = file.read(want - head.size());
        head += more;
        complete = head.size() >= *stats.file_size || file.atEnd();
        decoded = decode_text_bytes(head, complete);
        if (!decoded.check.looks_like_text) return stats;
        ends = record_ends(decoded.text, complete);
        if (complete || more.isEmpty() || qint64(ends.size()) > kPreviewRows || head.size() >= kReadStatsHeadBytes) break;
    }
    if (ends.empty()) {
        // Nothing but blank lines, or not one whole record within the bound.
        if (complete) {
            stats.estimated_rows = 0;
            stats.estimated_rows_exact = true;
        }
        return stats;
    }
    const qsizetype whole = ends.back();
    const qsizetype preview_end = qint64(ends.size()) > kPreviewRows ? ends[size_t(kPreviewRows)] : whole;
    stats.preview_text = decoded.text.left(preview_end);
    const qint64 records = qint64(ends.size());
    if (complete) {
        stats.estimated_rows = std::max<qint64>(0, records - 1);
        stats.estimated_rows_exact = true;
    } else {
        // The bytes the whole records took, shared out evenly, give the bytes of one record.
        const double used = double(head.size()) * double(whole) / double(decoded.text.size());
        const double per_record = used / double(records);
        stats.estimated_rows = std::max<qint64>(0, std::llround(double(*stats.file_size) / per_record) - 1);
    }
    try {
        // Read as the load reads the file, so each cell shows what Load gives for it (codes kept as text, times
        // of day as written, short rows padded): the text shown keeps the file's own line breaks.
        stats.preview_df = detail::read_text_head(*stats.preview_text, fi.suffix());
    } catch (const InterruptedError&) {
        throw;
    } catch (const CoreError& e) {
        // The text still shows; the file's own load gives the full reason.
        log_manager_glbl().get_logger().debug(QStringLiteral("No table preview of %1: %2").arg(path, e.message()));
    }
    return stats;
}

namespace detail {

DataFrame read_text_head(const QString& text, const QString& suffix) {
    StagingDir dir(QStringLiteral("preview"));
    const QString path = dir.file_path(QStringLiteral("head.") + suffix.toLower());
    // The reader refuses a file without rows: a header alone is read with itself repeated as one row, which gives
    // the columns as the reader names them, and the row is dropped.
    const bool header_only = record_ends(text, true).size() == 1;
    const QString body = header_only ? text.trimmed() + u'\n' + text.trimmed() + u'\n' : text;
    {
        QFile f(path);
        const QByteArray bytes = body.toUtf8();
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw CoreError(ErrorKind::OSError, QStringLiteral("Could not write the preview's copy"), f.errorString());
    }
    // Read as UTF-8, which it now is, whatever the file's own encoding was.
    LocalFileConnConf conn(path);
    conn.encoding = TextEncoding::Utf8;
    SamplingSettings every_row;
    every_row.sampling_technique = QStringLiteral("All");
    const DataFrame df = read_local_file(path, &conn, every_row, QString()).df;
    return header_only ? df.head(0) : df;
}

}  // namespace detail

}  // namespace vantoracore
