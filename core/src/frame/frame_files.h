#pragma once
// The database files of frames past memory, in the engine's frames folder.
#include "vantoracore/engine.h"

#include <QSet>
#include <QString>
#include <functional>

namespace vantoracore::detail {

// Removes the frame files (and their write-ahead logs) that no engine holds open: left by a process that
// crashed or left without its clean-up. DuckDB holds a POSIX write lock on every database file it has
// attached, which the check asks for. Called before this process attaches any frame file: closing the
// descriptor the check opens would drop this process's own locks on that file. A file changed within
// `min_age_s` seconds is kept (an engine may be between creating it and locking it). Returns how many files
// were removed; never throws.
int sweep_unused_frame_files(const QString& folder, int min_age_s = 60);

struct FrameData;

void set_frames_folder(const QString& folder);
// Every frame file not yet removed, handed over (the process's engine closing removes them); pending detaches dropped.
QSet<QString> take_frame_files();
void queue_detach(const QString& database, const QString& file);
// Detaches and removes what queue_detach left; what a statement still uses stays queued.
void flush_detaches(ConnLease& conn);
void remove_database_files(const QString& file);
// Detaches a frame's database and removes its file, or leaves both to the next flush while a statement uses it.
void drop_frame_file(ConnLease& conn, const QString& database, const QString& file);
// Attaches a new database file for the frame table `table` (in the engine's frames folder) with its frames
// schema. False when the file cannot be made.
bool attach_frame_file(ConnLease& conn, const QString& table, QString& database, QString& file);
// Whether a query reads a frame that lives in a file: its database's name (of a fresh uuid) is in the text.
bool reads_frame_file(const QString& query);
bool move_to_disk(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted);
bool create_in_file(ConnLease& conn, const QString& table, const SqlQuery& select, const std::function<bool()>& interrupted,
                    QString& file, qint64& rows);
void move_to_memory(ConnLease& conn, FrameData& data, const std::function<bool()>& interrupted);

}  // namespace vantoracore::detail
