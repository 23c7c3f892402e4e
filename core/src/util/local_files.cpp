// Local folder listings and quick looks at a file's head, for the explorer (one code for worker and app).
#include "vantoracore/storage_meta.h"
#include "vantoracore/utils.h"

#include "sources/local_reader.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"
#include "vantoracore/text_encoding.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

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

std::vector<ObjectStorageMeta> LocalFileMetaTree::list_folder(const QString& folder, int level) const {
    std::vector<ObjectStorageMeta> out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    bool cut = false;
    while (it.hasNext()) {
        if (int(out.size()) >= kMaxEntriesPerFolder) {
            cut = true;
            break;
        }
        const QFileInfo info = it.nextFileInfo();
        // exists() follows links: a dangling link is skipped like any entry whose details cannot be read.
        if (!info.exists() || (!info.isDir() && !info.isFile())) continue;
        ObjectStorageMeta m;
        m.name = info.fileName();
        m.prefix = folder;
        m.key = folder.endsWith(QLatin1Char('/')) ? folder + m.name : folder + QLatin1Char('/') + m.name;
        m.is_folder = info.isDir();
        m.size = m.is_folder ? 0 : info.size();
        const QDateTime t = info.lastModified();
        m.last_modified = m_utc ? t.toUTC() : t.toLocalTime();
        // Links are never descended into, so a link back up the tree cannot loop.
        if (m.is_folder && !info.isSymLink() && level < m_max_level && can_list(info)) {
            m.children = list_folder(m.key, level + 1);
            m.children_loaded = StorageMetaChildrenLoadStatus::LOADED;
        }
        out.push_back(std::move(m));
    }
    if (cut)
        log_manager_glbl().get_logger().warning(
            QStringLiteral("Folder %1 holds more than %2 entries; only %2 are listed").arg(folder).arg(kMaxEntriesPerFolder));
    std::sort(out.begin(), out.end(), meta_less);
    return out;
}

namespace {

// Row count from the file's metadata and the first rows; a file DuckDB cannot read gives neither.
void parquet_stats(const QString& path, FileReadStats& stats) {
    try {
        DuckEngine& engine = engine_glbl();
        ConnLease lease = engine.connect();
        const auto rows = lease.query_rows(
            {QStringLiteral("SELECT num_rows FROM parquet_file_metadata($1)"), {Value::from_text(path)}}, 1);
        if (!rows.empty() && !rows.front().empty() && !rows.front().front().is_null())
            stats.estimated_rows = rows.front().front().as_int();
        MaterializeOptions opts;
        opts.detect_widening = true;
        opts.nan_to_null = true;
        stats.preview_df = engine.materialize(
            lease,
            {QStringLiteral("SELECT * FROM read_parquet($1) LIMIT %1").arg(LocalFile::kPreviewRows), {Value::from_text(path)}},
            opts);
    } catch (const CoreError& e) {
        log_manager_glbl().get_logger().warning(
            QStringLiteral("No preview of %1: %2 %3").arg(path, e.message(), e.details()));
    }
}

}  // namespace

FileReadStats LocalFile::get_file_read_stats(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File not found: %1").arg(path));
    if (fi.isDir()) throw CoreError(ErrorKind::OSError, QStringLiteral("Not a file: %1").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("The file cannot be read: %1").arg(path),
                        file.errorString());
    FileReadStats stats;
    stats.file_size = fi.size();
    const QString kind = detail::local_file_kind(path);
    if (kind == QLatin1String("parquet")) {
        file.close();
        parquet_stats(path, stats);
        return stats;
    }
    // Workbooks and worksheet files are zip archives: nothing to see in their head.
    if (kind == QLatin1String("xlsx") || kind == QLatin1String("ws")) return stats;

    const bool table = kind == QLatin1String("csv") || kind == QLatin1String("tsv");
    const QByteArray head = file.read(kReadStatsHeadBytes);
    if (head.isEmpty()) {
        if (table) stats.estimated_rows = 0;
        return stats;
    }
    const bool complete = head.size() >= *stats.file_size;
    const DecodedText decoded = decode_text_bytes(head, complete);
    if (!decoded.check.looks_like_text || decoded.text.isEmpty()) return stats;

    // A head cut mid-file ends at its last whole line.
    QString text = decoded.text;
    if (!complete) {
        const qsizetype nl = text.lastIndexOf(QLatin1Char('\n'));
        if (nl >= 0) text.truncate(nl + 1);
    }
    // Lines of the head (blank ones not counted) and where the first kPreviewRows rows after the header end.
    qint64 lines = 0;
    qsizetype preview_end = text.size();
    for (qsizetype pos = 0; pos < text.size();) {
        qsizetype nl = text.indexOf(QLatin1Char('\n'), pos);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        if (!QStringView(text).mid(pos, end - pos).trimmed().isEmpty()) {
            ++lines;
            if (lines == kPreviewRows + 1 && preview_end == text.size()) preview_end = end;
        }
        pos = end;
    }
    stats.preview_text = text.left(preview_end);
    if (!table) return stats;

    if (complete) {
        stats.estimated_rows = std::max<qint64>(0, lines - 1);
    } else if (lines > 0) {
        // The bytes the whole lines took, shared out evenly, give the bytes of one line.
        const double used = double(head.size()) * double(text.size()) / double(decoded.text.size());
        const double per_line = used / double(lines);
        stats.estimated_rows = std::max<qint64>(0, std::llround(double(*stats.file_size) / per_line) - 1);
    }
    try {
        stats.preview_df =
            DataFrame::from_csv_text(*stats.preview_text, kind == QLatin1String("tsv") ? QChar(u'\t') : QChar(u','));
    } catch (const CoreError& e) {
        // The text still shows; the file's own load gives the full reason.
        log_manager_glbl().get_logger().debug(QStringLiteral("No table preview of %1: %2").arg(path, e.message()));
    }
    return stats;
}

}  // namespace vantoracore
