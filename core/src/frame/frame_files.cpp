#include "frame/frame_files.h"

#include "frame/engine_internal.h"
#include "vantoracore/core_def.h"
#include "vantoracore/sql.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace vantoracore::detail {

namespace {

// True when some open database holds the file's lock (or its state cannot be told: then it is left).
bool held(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const int fd = ::open(p.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return true;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    fl.l_pid = 0;
    const bool locked = ::fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
    ::close(fd);
    return locked;
}

}  // namespace

int sweep_unused_frame_files(const QString& folder, int min_age_s) {
    int removed = 0;
    try {
        if (folder.isEmpty()) return 0;
        const QDir dir(folder);
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-min_age_s);
        const QFileInfoList files = dir.entryInfoList({QStringLiteral("*.duckdb")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QFileInfo& f : files) {
            if (f.isSymLink() || f.lastModified().toUTC() > before) continue;
            const QString wal = f.filePath() + QStringLiteral(".wal");
            const QFileInfo w(wal);
            if (w.exists() && w.lastModified().toUTC() > before) continue;
            if (held(f.filePath())) continue;
            if (QFile::remove(f.filePath())) {
                ++removed;
                QFile::remove(wal);
            }
        }
        // A log whose database is gone.
        for (const QFileInfo& w : dir.entryInfoList({QStringLiteral("*.duckdb.wal")}, QDir::Files | QDir::Hidden | QDir::System)) {
            if (w.isSymLink() || w.lastModified().toUTC() > before) continue;
            const QString database = w.filePath().chopped(4);
            if (!QFileInfo::exists(database) && QFile::remove(w.filePath())) ++removed;
        }
    } catch (...) {
        // Housekeeping: what cannot be removed now, a later start tries again.
    }
    return removed;
}


namespace {

// Frames past the disk switch: each lives in a database file of its own, attached under a name of its own.
// The folder is set when the engine opens; detached databases wait here until no statement uses them.
struct DiskFrames {
    std::mutex mutex;
    QString folder;
    std::vector<std::pair<QString, QString>> to_detach;  // database name, file
    QSet<QString> files;  // of every frame moved and not yet removed
};
DiskFrames& disk_frames() {
    static DiskFrames d;
    return d;
}

}  // namespace

void set_frames_folder(const QString& folder) {
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    disk_frames().folder = folder;
}

QSet<QString> take_frame_files() {
    QSet<QString> files;
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    files.swap(disk_frames().files);
    disk_frames().to_detach.clear();
    return files;
}

void flush_detaches(ConnLease& conn) {
    std::vector<std::pair<QString, QString>> detach;
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        detach.swap(disk_frames().to_detach);
    }
    for (const auto& [database, file] : detach) {
        try {
            conn.execute(SqlQuery{QStringLiteral("DETACH DATABASE IF EXISTS %1").arg(sql::ident(database)), {}});
            remove_database_files(file);
        } catch (const CoreError&) {
            queue_detach(database, file);
        }
    }
}

void queue_detach(const QString& database, const QString& file) {
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    disk_frames().to_detach.emplace_back(database, file);
}

void remove_database_files(const QString& file) {
    QFile::remove(file);
    QFile::remove(file + QStringLiteral(".wal"));
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    disk_frames().files.remove(file);
}

void drop_frame_file(ConnLease& conn, const QString& database, const QString& file) {
    try {
        conn.execute(SqlQuery{QStringLiteral("DETACH DATABASE IF EXISTS %1").arg(sql::ident(database)), {}});
        remove_database_files(file);
    } catch (const CoreError&) {
        queue_detach(database, file);
    }
}

bool attach_frame_file(ConnLease& conn, const QString& table, QString& database, QString& file) {
    QString folder;
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        folder = disk_frames().folder;
    }
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;
    database = QStringLiteral("d_") + table;
    file = QDir(folder).filePath(table + QStringLiteral(".duckdb"));
    // ATTACH takes no parameters: the path is our own file in the engine's folder, written as a literal.
    try {
        conn.execute(SqlQuery{QStringLiteral("ATTACH %1 AS %2").arg(sql::literal(file), sql::ident(database)), {}});
    } catch (const CoreError&) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(disk_frames().mutex);
        disk_frames().files.insert(file);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE SCHEMA %1.frames").arg(sql::ident(database)), {}});
    } catch (const CoreError&) {
        drop_frame_file(conn, database, file);
        return false;
    }
    return true;
}

bool reads_frame_file(const QString& query) {
    std::lock_guard<std::mutex> lock(disk_frames().mutex);
    for (const QString& file : disk_frames().files)
        if (query.contains(QStringLiteral("d_") + QFileInfo(file).completeBaseName())) return true;
    return false;
}

// Copies the frame's table into a database file of its own (DuckDB's compressed storage, paged by its buffer
// manager) and drops the in-memory one. The copy keeps the row order, so rowid stays the position. A failed
// move (a full disk) leaves the frame in memory.
bool move_to_disk(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted) {
    if (!data.database.isEmpty()) return true;  // made in its file
    QString database, file;
    if (!attach_frame_file(conn, data.table, database, file)) return false;  // the frame stays in memory
    const QString target = sql::ident(database) + QStringLiteral(".frames.") + sql::ident(data.table);
    // The copy gets the hidden dense order column when it has none: blocks are read by a range of it, which
    // the file's zone maps answer from the row groups concerned (a rowid range scans the whole table).
    QString order_col = data.order_column;
    QString extra;
    if (order_col.isEmpty()) {
        order_col = sql::unused_name(QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + data.table, data.columns);
        extra = QStringLiteral(", rowid AS ") + sql::ident(order_col);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1 AS SELECT *%2 FROM %3").arg(target, extra, frame_ref(data.table)), {}},
                     interrupted);
        conn.execute(SqlQuery{QStringLiteral("CHECKPOINT %1").arg(sql::ident(database)), {}});
    } catch (const CoreError& e) {
        drop_frame_file(conn, database, file);
        if (dynamic_cast<const InterruptedError*>(&e)) throw;
        return false;
    }
    data.database = database;
    data.file = file;
    if (data.order_column.isEmpty()) {
        data.order_column = order_col;
        register_order_column(order_col);
    }
    try {
        conn.execute(SqlQuery{QStringLiteral("DROP TABLE ") + frame_ref(data.table), {}});
    } catch (const CoreError&) {
        if (DuckEngine* e = live_engine()) e->drop_later(data.table);
    }
    return true;
}

// Creates the frame table `table` from `select` in a database file of its own, with the hidden dense order
// column (blocks are read by ranges of it). The query's rows go into a staging file first, as they come and
// in parallel, and are copied from there with their position: numbering them in the query by a window runs
// on one thread (2.6x the time at 50M rows), and a staging table in the frame's own file leaves its blocks
// there. False when a file cannot be made; a failing query throws as it would in memory.
bool create_in_file(ConnLease& conn, const QString& table, const SqlQuery& select, const std::function<bool()>& interrupted,
                    QString& file, qint64& rows) {
    QString stage_db, stage_file, database;
    if (!attach_frame_file(conn, table + QStringLiteral("_s"), stage_db, stage_file)) return false;
    if (!attach_frame_file(conn, table, database, file)) {
        drop_frame_file(conn, stage_db, stage_file);
        return false;
    }
    const QString stage = sql::ident(stage_db) + QLatin1Char('.') + frame_ref(table);
    const QString order_col = QString::fromLatin1(kOrderColumn) + QLatin1Char('_') + table;
    try {
        rows = execute_create(conn, SqlQuery{QStringLiteral("CREATE TABLE %1 AS %2").arg(stage, select.text), select.params}, interrupted);
        // A user's column named rowid hides the position: parked under another name for the copy.
        QStringList names, sel;
        for (const TableColumn& c : describe_frame_table(conn, table, stage_db)) names << c.name;
        bool parked_any = false;
        for (const QString& n : names) {
            if (!is_rowid_name(n)) {
                sel << sql::ident(n);
                continue;
            }
            const QString parked = sql::unused_name(QString::fromLatin1(kRowidParking), names);
            conn.execute(SqlQuery{QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3").arg(stage, sql::ident(n), sql::ident(parked)), {}});
            sel << QStringLiteral("%1 AS %2").arg(sql::ident(parked), sql::ident(n));
            parked_any = true;
        }
        const QString list = parked_any ? sel.join(QStringLiteral(", ")) : QStringLiteral("*");
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1.%2 AS SELECT %3, rowid AS %4 FROM %5")
                                  .arg(sql::ident(database), frame_ref(table), list, sql::ident(order_col), stage),
                              {}},
                     interrupted);
        conn.execute(SqlQuery{QStringLiteral("CHECKPOINT %1").arg(sql::ident(database)), {}});
    } catch (...) {
        drop_frame_file(conn, stage_db, stage_file);
        drop_frame_file(conn, database, file);
        throw;
    }
    drop_frame_file(conn, stage_db, stage_file);
    return true;
}

// Copies a frame made in a file into the in-memory database (in its order, so rowid is the position) and
// removes the file. A failed copy leaves the frame in its file.
void move_to_memory(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted) {
    QStringList cols;
    for (const ColumnMeta& m : data.meta) cols << sql::ident(m.name);
    const QString key = data.order_column.isEmpty() ? QStringLiteral("rowid") : sql::ident(data.order_column);
    try {
        conn.execute(SqlQuery{QStringLiteral("CREATE TABLE %1 AS SELECT %2 FROM %3 ORDER BY %4")
                                  .arg(frame_ref(data.table), cols.join(QStringLiteral(", ")), frame_table_ref(data), key),
                              {}},
                     interrupted);
    } catch (const CoreError& e) {
        if (dynamic_cast<const InterruptedError*>(&e)) throw;
        return;
    }
    drop_frame_file(conn, data.database, data.file);
    unregister_order_column(data.order_column);
    data.database.clear();
    data.file.clear();
    data.order_column.clear();
}

}  // namespace vantoracore::detail
