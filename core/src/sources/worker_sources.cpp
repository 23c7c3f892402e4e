// Listing, previewing, folders and deletes of what a worker reads: folders under its home, buckets, databases.
#include "sources/worker_sources.h"

#include "sources/s3_client.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/paths.h"
#include "vantoracore/relational.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <QUuid>

#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantoracore::worker_sources {

namespace {

// Page size when the caller gives zero or less.
constexpr int kDefaultPage = 1000;
// Workbooks, JSON and Parquet objects are only read whole (Parquet keeps its directory at the end); beyond this a
// preview would cost a long download, so it is refused.
constexpr qint64 kWholeObjectPreviewBytes = 64ll << 20;

// No connection at all means the worker's own folders. The public functions test this first, which
// is what lets them dereference `conn` afterwards.
bool is_worker_folder(const ConnConf* conn) { return !conn || conn->conn_type == VNTConn::NODE_FILE; }

// A text's local paths under the home as the worker paths the user knows.
QString as_node_text(QString text) {
    const QString home = NodeHome::local_home();
    // Replacing an empty text would put the worker's home path between all the characters of the
    // message, hence the test.
    if (!home.isEmpty()) text.replace(home, CoreDef::NODE_HOME_PATH);
    return text;
}

// Local paths in a message become the worker paths the user knows.
[[noreturn]] void rethrow_as_node(const CoreError& e) { throw CoreError(e.kind(), as_node_text(e.message()), as_node_text(e.details())); }

// An OPResult failure of the relational layer as a thrown error; "ModuleNotFoundError: ..." keeps its kind, so
// what() is the same text as the result's msgs.
[[noreturn]] void throw_result(const OPResult& r) {
    // A result may fail without a message, and the user still needs some text.
    QString m = r.msg.value_or(QStringLiteral("The database request failed"));
    const QString prefix = QStringLiteral("ModuleNotFoundError: ");
    ErrorKind kind = r.error_code == OPResultErrorCode::NOT_CONFIGURED ? ErrorKind::NotConfigured : ErrorKind::ValueError;
    // The prefix moves from the text into the kind, and this wins over NotConfigured chosen above.
    if (m.startsWith(prefix)) {
        m = m.mid(prefix.size());
        kind = ErrorKind::ModuleNotFoundError;
    }
    throw CoreError(kind, m, r.details.value_or(QString()));
}

// Offset tokens for sources listed whole (folders, tables).
Listing page_of(std::vector<ObjectStorageMeta> all, int max_size, const std::optional<QString>& token) {
    qint64 start = 0;
    if (token && !token->isEmpty()) {
        bool ok = false;
        start = token->toLongLong(&ok);
        // A negative offset would index before the start of the vector.
        if (!ok || start < 0) throw CoreError(ErrorKind::ValueError, QStringLiteral("Invalid listing token"));
    }
    const qint64 size = max_size > 0 ? max_size : kDefaultPage;
    Listing out;
    // Entries are moved out, which is fine because `all` is this function's own copy.
    for (qint64 i = start; i < qint64(all.size()) && i < start + size; ++i) out.meta_list.push_back(std::move(all[size_t(i)]));
    if (start + size < qint64(all.size())) out.next_token = QString::number(start + size);
    return out;
}

Listing list_worker_folder(const QString& prefix, int max_size, const std::optional<QString>& token) {
    // An empty prefix lists the worker's home.
    const QString node_prefix = prefix.isEmpty() ? CoreDef::NODE_HOME_PATH : prefix;
    std::vector<ObjectStorageMeta> entries;
    try {
        const QString local = NodeHome::to_local(node_prefix);
        // The folder listed is the one reached from the home down, never through a link swapped in meanwhile.
        const int fd = NodeHome::open_folder(local, local);
        // errno is still that of the failed opening, so nothing may run between the two. The local
        // paths in these messages are turned into worker paths by the handler at the end.
        if (fd < 0) {
            if (errno == ENOENT) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Folder not found: %1").arg(local));
            if (errno == ENOTDIR) throw CoreError(ErrorKind::OSError, QStringLiteral("Not a folder: %1").arg(local));
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("The folder cannot be read: %1").arg(local));
        }
        // Closes the folder also when reading or translating its entries throws.
        const auto close_fd = qScopeGuard([fd] { ::close(fd); });
        // Reads through the open descriptor; `local` gives the entries their paths.
        entries = LocalFileMetaTree(0, true).get_tree_at(fd, local);
        for (ObjectStorageMeta& m : entries) {
            m.key = NodeHome::to_node(m.key);
            m.prefix = NodeHome::to_node(m.prefix);
        }
        // The agent's own files at the home's top are not the user's to load.
        if (QDir::cleanPath(local) == QDir::cleanPath(NodeHome::local_home()))
            std::erase_if(entries, [](const ObjectStorageMeta& m) {
                // Without the trailing slashes gone, the last section of "a/b/" would be empty and
                // the name test would miss the folder.
                QString key = m.key;
                while (key.endsWith(u'/')) key.chop(1);
                return NodeHome::is_agent_own(key.section(u'/', -1));
            });
    } catch (const CoreError& e) {
        rethrow_as_node(e);
    }
    // Paging comes after the agent's files are removed, so offsets count only entries the user can
    // see and pages are not short by the hidden ones.
    return page_of(std::move(entries), max_size, token);
}

// Listing in a bucket goes by key prefix, so the prefix is first brought to one form: "/a/b/"
// becomes "a/b", and the folder asked for is "a/b/". The closing slash keeps "a/bc" out of the
// listing of "a/b".
Listing list_bucket(const S3ConnConf& conn, QString prefix, int max_size, const std::optional<QString>& token) {
    while (prefix.startsWith(u'/')) prefix.remove(0, 1);
    if (prefix.endsWith(u'/')) prefix.chop(1);
    const QString folder = prefix.isEmpty() ? QString() : prefix + u'/';
    // The token goes to the store and comes back from it untouched; it is not an offset as in
    // page_of.
    const s3::Page page = s3::list_objects(conn, folder, max_size > 0 ? max_size : kDefaultPage, token, true);
    Listing out;
    for (const s3::ObjectInfo& o : page.objects) {
        // A page may therefore hold fewer entries than asked for and still have a next token.
        if (!o.is_prefix && o.key == folder) continue;  // the folder's own marker
        ObjectStorageMeta m;
        // "a/b/" is shown with key "a/b" and name "b". The slash has to go before the name is cut
        // out, or the name would be empty.
        m.key = o.key.endsWith(u'/') ? o.key.chopped(1) : o.key;
        m.name = m.key.section(u'/', -1);
        m.prefix = prefix;
        m.is_folder = o.is_prefix || o.key.endsWith(u'/');
        // A folder marker's own size says nothing of what the folder holds.
        m.size = m.is_folder ? 0 : o.size;
        if (o.last_modified) m.last_modified = *o.last_modified;
        out.meta_list.push_back(std::move(m));
    }
    out.next_token = page.next_token;
    return out;
}

Listing list_tables(const RelationalConnConf& conn, int max_size, const std::optional<QString>& token) {
    // The qualified name calls the relational layer's function, not this one. It returns the names
    // whole, so page_of does the paging.
    const RelationalTables t = vantoracore::list_tables(conn);
    // The layer reports failure in its result and the callers of this code expect an exception,
    // hence the conversion.
    if (t.op_result.error) throw_result(t.op_result);
    std::vector<ObjectStorageMeta> all;
    for (const QString& name : t.names) {
        ObjectStorageMeta m;
        m.name = name;
        m.key = name;
        all.push_back(std::move(m));
    }
    return page_of(std::move(all), max_size, token);
}

struct HeadPreview {
    Preview preview;
    qint64 rows_in_file = 0;  // every row the previewed file holds (exact or estimated)
    bool estimated = false;
};

// "rows" and "columns" describe what is shown, "total_rows" what the source holds. The total is
// left out when it is not known, and the estimate mark is present only for an estimate.
Preview make_preview(const DataFrame& df, std::optional<qint64> total_rows, bool estimated) {
    const DataFrame shown = df.row_count() > LocalFile::kPreviewRows ? df.head(LocalFile::kPreviewRows) : df;
    Preview p;
    p.csv_str = shown.to_csv();
    p.selection_stats.insert(QStringLiteral("rows"), shown.row_count());
    p.selection_stats.insert(QStringLiteral("columns"), shown.column_count());
    if (total_rows) {
        p.selection_stats.insert(QStringLiteral("total_rows"), *total_rows);
        if (estimated) p.selection_stats.insert(QStringLiteral("total_rows_is_estimate"), true);
    }
    return p;
}

// Only the part after the last dot: "a.b.CSV" gives "csv", a name without a dot an empty text.
QString suffix_of(const QString& path) { return QFileInfo(path).suffix().toLower(); }

// A private folder for one preview's files, removed when it goes.
std::unique_ptr<StagingDir> preview_dir() {
    try {
        return std::make_unique<StagingDir>(QStringLiteral("preview"));
    } catch (const CoreError& e) {
        // The cause becomes the details, and the message says in plain words what failed.
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create a folder for the preview"), e.message());
    }
}

// The preview of a local file; `shown` names it in errors.
HeadPreview preview_file(const QString& local, const QString& shown) {
    // The kind picks one of three ways: delimited text by its head, Parquet by its statistics,
    // JSON and workbooks by the load's own reader.
    const QString kind = detail::local_file_kind(local);
    HeadPreview out;
    try {
        if (kind == QLatin1String("csv") || kind == QLatin1String("tsv")) {
            const FileReadStats stats = LocalFile::get_file_read_stats(local);
            // A size that could not be told counts as empty too.
            if (stats.file_size.value_or(0) == 0) throw detail::SourceError(QStringLiteral("the file is empty"));
            if (!stats.preview_text || stats.preview_text->trimmed().isEmpty())
                throw detail::SourceError(QStringLiteral("the file does not look like text"));
            // The head as the load reads it; read again when it did not read, for the reader's reason.
            const DataFrame df = stats.preview_df ? *stats.preview_df : detail::read_text_head(*stats.preview_text, suffix_of(local));
            // Without an estimate, the rows of the head that was read stand in.
            out.rows_in_file = stats.estimated_rows.value_or(df.row_count());
            out.estimated = !stats.estimated_rows_exact;
            out.preview = make_preview(df, out.rows_in_file, out.estimated);
        } else if (kind == QLatin1String("parquet")) {
            const FileReadStats stats = LocalFile::get_file_read_stats(local);
            // Unlike delimited text, there is no second attempt here to learn the reader's reason,
            // so the message is a general one.
            if (!stats.preview_df) throw detail::SourceError(QStringLiteral("the file cannot be read as Parquet"));
            out.rows_in_file = stats.estimated_rows.value_or(stats.preview_df->row_count());
            out.preview = make_preview(*stats.preview_df, out.rows_in_file, false);
        } else if (kind == QLatin1String("json") || kind == QLatin1String("xlsx")) {
            SamplingSettings top;
            // "Top" with the preview's row count as sample size makes the load's reader return the
            // first rows, while its total_rows still feeds the total shown.
            top.sampling_technique = QStringLiteral("Top");
            top.sample_size_app = double(LocalFile::kPreviewRows);
            const detail::SourceRead r = detail::read_local_file(local, nullptr, top, QString());
            out.rows_in_file = r.total_rows;
            out.preview = make_preview(r.df, r.total_rows, false);
        } else {
            throw detail::SourceError(QStringLiteral("files of this kind cannot be previewed"));
        }
    } catch (const InterruptedError&) {
        // Has to stand before the CoreError handler: an interruption caught there would come out
        // as a plain CoreError, with a message about a failed preview.
        throw;
    } catch (const CoreError& e) {
        // These two go on with their own message, without the words about a preview around it.
        if (e.kind() == ErrorKind::FileNotFoundError || e.kind() == ErrorKind::PermissionError) rethrow_as_node(e);
        // The engine's details name the file it read, where the home lies on the host.
        throw CoreError(e.kind(), QStringLiteral("%1 could not be previewed: %2").arg(shown, as_node_text(e.message())),
                        as_node_text(e.details()));
    }
    return out;
}

Preview preview_object(const S3ConnConf& conn) {
    // Previews the connection's first key alone. The object is checked by key, kind and size, then
    // fetched into a private folder and read like a local file, after which its totals are
    // corrected for the part not fetched.
    if (conn.s3_keys.isEmpty() || conn.s3_keys.first().isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("No object of bucket %1 to preview").arg(conn.s3_bucket));
    const QString key = conn.s3_keys.first();
    s3::check_key(key, false);
    const QString shown = QStringLiteral("s3://%1/%2").arg(conn.s3_bucket, key);
    const QString kind = detail::local_file_kind(key);
    // Stands before the request for the object's size and the download, so an object that cannot
    // be shown costs neither.
    if (kind.isEmpty() || kind == QLatin1String("ws"))
        throw CoreError(ErrorKind::ValueError, QStringLiteral("%1 could not be previewed: files of this kind cannot be previewed").arg(shown));
    const s3::ObjectInfo info = s3::head_object(conn, key);
    const bool text = kind == QLatin1String("csv") || kind == QLatin1String("tsv");
    // Delimited text is exempt because only its head is fetched. The limit is 64 << 20 = 67108864
    // bytes, and an object of exactly that size still passes; the message shifts it back to 64.
    if (!text && info.size > kWholeObjectPreviewBytes)
        throw CoreError(ErrorKind::ValueError, QStringLiteral("%1 could not be previewed: objects of this kind are read whole, and this "
                                                              "one is larger than %2 MiB")
                                                   .arg(shown, QString::number(kWholeObjectPreviewBytes >> 20)));
    // Must live until the end of the function: the folder goes with it, and the download and the
    // reader both use files inside.
    const std::unique_ptr<StagingDir> scratch = preview_dir();
    const StagingDir& dir = *scratch;
    // The key never becomes a path: only its suffix is kept.
    const QString local = dir.file_path(QStringLiteral("object.") + suffix_of(key));
    // An object that fits the head limit is fetched whole, and its totals then need no scaling.
    const bool partial = text && info.size > LocalFile::kReadStatsHeadBytes;
    s3::download_object(conn, key, local, {}, partial ? LocalFile::kReadStatsHeadBytes : -1);
    qint64 head_bytes = info.size;
    qint64 head_rows = 0;  // rows of the downloaded head, the header not counted
    if (partial) {
        // The head ends at its last whole line.
        QFile f(local);
        if (!f.open(QIODevice::ReadWrite)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not read the downloaded head of %1").arg(shown));
        const QByteArray bytes = f.readAll();
        // Without a line break lastIndexOf gives -1 and this becomes 0: the copy is then left as
        // it is and nothing is scaled.
        head_bytes = bytes.lastIndexOf('\n') + 1;
        // Cuts off a last line the download ended in the middle of, which would otherwise be read
        // as a row with missing or shortened values.
        if (head_bytes > 0) f.resize(head_bytes);
        // One line break belongs to the header; the floor of zero covers a head with nothing but a
        // header.
        head_rows = std::max<qint64>(0, bytes.left(head_bytes).count('\n') - 1);
    }
    HeadPreview p = preview_file(local, shown);
    // Takes the place of the total preview_file found, which speaks only of the shortened copy.
    // With 1000 rows in a head of 50000 bytes and an object of 5000000 bytes, the estimate is 1000
    // * 5000000 / 50000 = 100000 rows.
    if (partial && head_bytes > 0) {
        // Rows of the whole object from those of its head, in proportion to the bytes.
        // The whole downloaded head is counted (its preview reads only its first rows).
        const qint64 rows = std::llround(double(head_rows) * double(info.size) / double(head_bytes));
        p.preview.selection_stats.insert(QStringLiteral("total_rows"), rows);
        p.preview.selection_stats.insert(QStringLiteral("total_rows_is_estimate"), true);
    }
    // The size of the object in the bucket, however little of it was fetched.
    p.preview.selection_stats.insert(QStringLiteral("total_size_in_bytes"), info.size);
    return p.preview;
}

Preview preview_table(const RelationalConnConf& conn) {
    RelationalReadOptions o;
    // The limit goes along with the read, so the rows returned do not tell how many the table
    // holds. That is why no total is given below.
    o.limit = LocalFile::kPreviewRows;
    const RelationalRead r = read_relational(conn, o);
    if (r.op_result.error) throw_result(r.op_result);
    Preview p = make_preview(r.df, std::nullopt, false);
    // A warning does not fail the preview; its messages travel beside the rows.
    if (r.op_result.warning) p.warnings = r.op_result.msgs;
    return p;
}


// The worker's own folders and deletes, in LocalFile's words: each folder on the way is reached from the home
// down (HomeEntry), so a folder swapped for a link after the path's gate never makes or removes anything outside.
void create_home_folder(const QString& local) {
    // The home itself is the starting point and has no parent entry to make it in.
    if (local == NodeHome::local_home()) return;
    const HomeEntry entry(local, local, true);
    const QString failed = QStringLiteral("Could not create the folder %1").arg(local);
    if (entry.dir() < 0) throw CoreError(ErrorKind::OSError, failed);
    // Works relative to the open parent folder, so the path is not walked again. The process's
    // umask narrows the mode 0777.
    if (::mkdirat(entry.dir(), entry.leaf(), 0777) == 0) return;
    // Something of that name already being there is not yet a failure: an existing folder counts
    // as success, so creating one twice does no harm.
    if (errno != EEXIST) throw CoreError(ErrorKind::OSError, failed);
    struct stat st {};
    // Looks at the entry itself. Following a link would report the folder it points to and hide
    // that it is a link.
    if (::fstatat(entry.dir(), entry.leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw CoreError(ErrorKind::OSError, failed);
    if (S_ISLNK(st.st_mode)) throw link_refusal(local);
    if (!S_ISDIR(st.st_mode)) throw CoreError(ErrorKind::OSError, QStringLiteral("A file with this name exists: %1").arg(local));
}

void delete_home_entries(const QStringList& locals, bool delete_sub_keys) {
    // The user's own home and any folder holding it are never removed, as LocalFile::delete_keys refuses them.
    QString user_home = QFileInfo(QDir::homePath()).canonicalFilePath();
    if (user_home.isEmpty()) user_home = QDir::cleanPath(QDir::homePath());
    // Holds the entry as it was checked, so the second loop acts through the same open parent
    // folder instead of finding the path anew.
    struct Target {
        std::unique_ptr<HomeEntry> entry;
        QString local;
        bool is_dir = false;
    };
    std::vector<Target> targets;
    // Every path is checked before anything goes.
    for (const QString& local : locals) {
        if (local.trimmed().isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Empty path in the delete list"));
        // The added slash compares whole folder names: with the user's home at "/home/anna",
        // "/home" is refused and "/home/ann" is not.
        if (local == NodeHome::local_home() || user_home == local || user_home.startsWith(local + u'/'))
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete %1").arg(local));
        auto entry = std::make_unique<HomeEntry>(local, local);
        struct stat st {};
        // The folder's descriptor is tested first, as fstatat needs a valid one. A link is judged
        // as a link, so one that points to a folder is not marked as a folder.
        if (entry->dir() < 0 || ::fstatat(entry->dir(), entry->leaf(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Not found: %1").arg(local));
        targets.push_back({std::move(entry), local, S_ISDIR(st.st_mode)});
    }
    // Stops at the first failure; what was removed before it stays removed.
    for (const Target& t : targets) {
        const int dir = t.entry->dir();
        bool ok = false;
        if (!t.is_dir) {
            // Removes a file or the link itself, never a link's target. If a folder has taken the
            // name since the check, the call fails rather than removing it.
            ok = ::unlinkat(dir, t.entry->leaf(), 0) == 0;
        } else if (delete_sub_keys) {
            ok = remove_folder_tree_at(dir, t.entry->leaf());
        } else {
            // The system removes only an empty folder this way, which is what protects the
            // contents when `delete_sub_keys` is false. A full one may be reported by either of
            // the two errors tested next.
            ok = ::unlinkat(dir, t.entry->leaf(), AT_REMOVEDIR) == 0;
            if (!ok && (errno == ENOTEMPTY || errno == EEXIST))
                throw CoreError(ErrorKind::OSError, QStringLiteral("The folder is not empty: %1").arg(t.local));
        }
        if (!ok) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not delete %1").arg(t.local));
    }
}

}  // namespace

// Returns the size in bytes, or -1 when the path cannot be looked at. Only something found that is
// no regular file throws here, so a missing file is left for the reading that follows to report.
qint64 require_regular_file(const QString& local, const QString& node_path) {
    struct stat st {};
    const QString home = NodeHome::local_home();
    bool found = false;
    if (!home.isEmpty() && local.startsWith(home + u'/')) {
        // Looked at from the home down, as it is read.
        const HomeEntry entry(local, node_path);
        // Inside the home a link is not followed and thus counts as no regular file.
        found = entry.dir() >= 0 && ::fstatat(entry.dir(), entry.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    } else {
        // Outside the home links are followed, so a link to a regular file passes with its
        // target's size.
        found = ::stat(QFile::encodeName(local).constData(), &st) == 0;
    }
    if (found && !S_ISREG(st.st_mode))
        throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File %1 not found on this Ruzid Ivedur").arg(node_path));
    return found ? qint64(st.st_size) : -1;
}

Listing list(const ConnConf* conn, const QString& prefix, int max_size, const std::optional<QString>& starting_token) {
    // Comes before the casts because `conn` may be null, and the last line reads its type.
    if (is_worker_folder(conn)) return list_worker_folder(prefix, max_size, starting_token);
    if (const auto* s3c = dynamic_cast<const S3ConnConf*>(conn)) return list_bucket(*s3c, prefix, max_size, starting_token);
    if (const auto* rel = dynamic_cast<const RelationalConnConf*>(conn)) return list_tables(*rel, max_size, starting_token);
    throw CoreError(ErrorKind::ValueError,
                    QStringLiteral("%1 sources are not listed by a Ruzid Ivedur").arg(VNTConnNames::get_name(conn->conn_type)));
}

Preview preview(const ConnConf& conn) {
    if (const auto* node = dynamic_cast<const NodeFileConnConf*>(&conn)) {
        QString local;
        try {
            // Converted in a try of its own: a refusal may name the local path, and the user
            // should see the worker's.
            local = NodeHome::to_local(node->file_path);
        } catch (const CoreError& e) {
            rethrow_as_node(e);
        }
        // Runs before any reader opens the path, so a folder or a pipe is refused without being
        // read.
        const qint64 size = require_regular_file(local, node->file_path);
        Preview p = preview_file(local, node->file_path).preview;
        // Turns the -1 of a file that could not be looked at into 0.
        p.selection_stats.insert(QStringLiteral("total_size_in_bytes"), std::max<qint64>(0, size));
        return p;
    }
    if (const auto* s3c = dynamic_cast<const S3ConnConf*>(&conn)) return preview_object(*s3c);
    if (const auto* rel = dynamic_cast<const RelationalConnConf*>(&conn)) return preview_table(*rel);
    throw CoreError(ErrorKind::ValueError,
                    QStringLiteral("%1 sources are not previewed by a Ruzid Ivedur").arg(VNTConnNames::get_name(conn.conn_type)));
}

void create_folder(const ConnConf* conn, const QString& full_path) {
    // Conversion and creation share one try, since both may fail with a local path in their
    // message.
    if (is_worker_folder(conn)) {
        try {
            create_home_folder(NodeHome::to_local(full_path));
        } catch (const CoreError& e) {
            rethrow_as_node(e);
        }
        return;
    }
    if (const auto* s3c = dynamic_cast<const S3ConnConf*>(conn)) return s3::create_folder(*s3c, full_path);
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Folders cannot be created in a %1 source").arg(VNTConnNames::get_name(conn->conn_type)));
}

void delete_keys(const ConnConf* conn, const QStringList& keys, bool delete_sub_keys) {
    if (is_worker_folder(conn)) {
        try {
            // Every key is converted before the first removal, so a bad one leaves all of them in
            // place.
            QStringList locals;
            for (const QString& k : keys) {
                // Trailing slashes go first, or the home written with one would slip past the
                // comparison below. A lone "/" is kept instead of becoming empty.
                QString p = k;
                while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
                if (p == CoreDef::NODE_HOME_PATH)
                    throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete %1").arg(CoreDef::NODE_HOME_PATH));
                locals << NodeHome::to_local(p);
            }
            delete_home_entries(locals, delete_sub_keys);
        } catch (const CoreError& e) {
            rethrow_as_node(e);
        }
        return;
    }
    // The store gets the keys as the caller wrote them; the trimming above is for worker paths
    // alone.
    if (const auto* s3c = dynamic_cast<const S3ConnConf*>(conn)) return s3::delete_objects(*s3c, keys, delete_sub_keys);
    throw CoreError(ErrorKind::ValueError, QStringLiteral("Keys cannot be deleted from a %1 source").arg(VNTConnNames::get_name(conn->conn_type)));
}

// Deletes one batch of a folder and says whether more remains, so a caller repeats it with the
// same key until `more` is false.
DeleteStep delete_folder_step(const S3ConnConf& conn, const QString& key, int max_keys) {
    QString k = key;
    while (k.endsWith(u'/')) k.chop(1);
    // A key that is empty or all slashes would otherwise name no folder within the bucket.
    if (k.isEmpty()) throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete the whole bucket %1").arg(conn.s3_bucket));
    // The slash keeps the batch to the folder's own keys: "a/" does not match "ab".
    const s3::DeleteBatch b = s3::delete_folder_batch(conn, k + u'/', max_keys);
    // An object named like the folder, without the slash, goes only with the last batch, and the
    // returned number does not count it.
    if (!b.more) s3::delete_objects(conn, {k}, false);
    return {b.deleted, b.more};
}

}  // namespace vantoracore::worker_sources
