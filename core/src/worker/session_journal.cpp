/*
 * Keeps a JSON list of open worker sessions per process, so that a later process can end the ones
 * a dead process left. The process's own file is changed through updating_own, which reads, edits
 * and rewrites it under a mutex; files of other processes are touched only in end_left_over, under
 * a lock file in the same folder. A file name joins pid and process start time, and that pair
 * decides whether its process still runs.
 */
#include "worker/session_journal.h"

#include "vantoracore/conf.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>

namespace vantoracore::worker {

namespace {

// This run's own file is written by this process only; the folder's lock guards the files of runs that ended.
QMutex& own_mutex() {
    static QMutex m;
    return m;
}

// The process's start time (field 22 of /proc/<pid>/stat, clock ticks since boot); empty when it does not run.
QString start_time_of(qint64 pid) {
    if (pid <= 0) return {};
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray s = f.readAll();
    // The command name in parentheses may itself hold spaces or brackets, so counting starts after
    // the last one. Skipping two characters makes fields[0] field 3, the state, and fields[19]
    // field 22. A zombie (Z) counts as not running.
    const int close = s.lastIndexOf(')');
    if (close < 0) return {};
    const QList<QByteArray> fields = s.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z") return {};
    return QString::fromLatin1(fields[19]);
}

QString own_path() {
    return SessionJournal::dir() + QLatin1Char('/') + SessionJournal::run_file_name(QCoreApplication::applicationPid());
}

QJsonArray read_entries(const QString& path) {
    QFile f(path);
    // A file that is missing, over 1 MiB (1048576 bytes) or not valid JSON reads as an empty list.
    if (!f.open(QIODevice::ReadOnly) || f.size() > (1 << 20)) return {};
    return QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("sessions")).toArray();
}

// An empty list removes the file: a run that ended all its sessions leaves nothing behind.
void write_entries(const QString& path, const QJsonArray& entries) {
    if (entries.isEmpty()) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(SessionJournal::dir());
    // Set on each write, since mkpath does not narrow the mode of a folder that already exists.
    QFile::setPermissions(SessionJournal::dir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    AtomicFile::write(path, QJsonDocument(QJsonObject{{QStringLiteral("sessions"), entries}}).toJson(QJsonDocument::Compact));
}

QString region_key(const CloudNode& node) { return node.region ? node.region->hash_key() : QString(); }

bool on_node(const QJsonObject& e, const CloudNode& node) {
    return e.value(QStringLiteral("region")).toString() == region_key(node) &&
           e.value(QStringLiteral("instance_id")).toString() == node.instance_id;
}

// Journal upkeep never fails the session it is about: a write that fails is logged.
template <class F>
void updating_own(F&& change) {
    try {
        // The mutex covers reading, changing and writing, so two threads cannot lose each other's
        // entry. The callback returns false when nothing changed, which saves the write.
        QMutexLocker l(&own_mutex());
        const QString path = own_path();
        QJsonArray entries = read_entries(path);
        if (change(entries)) write_entries(path, entries);
    } catch (...) {
        log_manager_glbl().get_logger().warning(QStringLiteral("Could not note the open Ruzid Ivedur sessions"), true);
    }
}

template <class Match>
void drop_own(Match&& match) {
    updating_own([&](QJsonArray& entries) {
        bool changed = false;
        // Backwards, because removeAt shifts the later entries down: when 1 of 0, 1, 2 is removed,
        // old 2 becomes 1, but it was already looked at.
        for (qsizetype i = entries.size() - 1; i >= 0; --i)
            if (match(entries[i].toObject())) {
                entries.removeAt(i);
                changed = true;
            }
        return changed;
    });
}

}  // namespace

QString SessionJournal::dir() { return core_conf_glbl().get_default_config_dir() + QStringLiteral("/open_sessions"); }

QString SessionJournal::run_file_name(qint64 pid) { return QStringLiteral("%1-%2.json").arg(QString::number(pid), start_time_of(pid)); }

void SessionJournal::opened(const CloudNode& node, const QString& worker_id, const QString& worker_uuid) {
    // Leftovers are ended by uuid, so an entry without one would be of no use later.
    if (worker_uuid.isEmpty()) return;
    updating_own([&](QJsonArray& entries) {
        entries.append(QJsonObject{{QStringLiteral("region"), region_key(node)},
                                   {QStringLiteral("instance_id"), node.instance_id},
                                   {QStringLiteral("worker_id"), worker_id},
                                   {QStringLiteral("worker_uuid"), worker_uuid}});
        return true;
    });
}

void SessionJournal::ended(const CloudNode& node, const std::optional<QString>& worker_id, const QString& worker_uuid) {
    drop_own([&](const QJsonObject& e) {
        if (!on_node(e, node)) return false;
        // A given uuid decides alone; the worker id is compared only when the uuid is empty, and
        // with neither nothing is dropped.
        if (!worker_uuid.isEmpty()) return e.value(QStringLiteral("worker_uuid")).toString() == worker_uuid;
        return worker_id && e.value(QStringLiteral("worker_id")).toString() == *worker_id;
    });
}

void SessionJournal::ended_all(const CloudNode& node, const QStringList& worker_ids) {
    drop_own([&](const QJsonObject& e) {
        return on_node(e, node) && worker_ids.contains(e.value(QStringLiteral("worker_id")).toString());
    });
}

void SessionJournal::ended_node(const CloudNode& node) {
    drop_own([&](const QJsonObject& e) { return on_node(e, node); });
}

int SessionJournal::end_left_over(const CloudNodePtr& node, const Kill& kill) {
    if (!node || !QDir(dir()).exists()) return 0;
    QLockFile lock(dir() + QStringLiteral("/.lock"));
    lock.setStaleLockTime(60000);
    // Waits up to 5 seconds for another process doing the same cleanup; without the lock nothing
    // is touched and 0 is returned.
    if (!lock.tryLock(5000)) return 0;
    const QString own = run_file_name(QCoreApplication::applicationPid());
    int ended = 0;
    for (const QString& name : QDir(dir()).entryList({QStringLiteral("*.json")}, QDir::Files)) {
        if (name == own) continue;
        // 812-4711.json loses its 5-character ending and splits into pid 812 and start time 4711.
        const QStringList parts = name.chopped(5).split(QLatin1Char('-'));
        bool numeric = false;
        const qint64 pid = parts.value(0).toLongLong(&numeric);
        if (!numeric || parts.size() != 2) continue;
        // Empty means no live process has this pid, so the file is a leftover; a different start
        // time means the pid now belongs to another process. A name without a start time is left
        // alone as long as its pid runs.
        const QString started = start_time_of(pid);
        // A run still going keeps its sessions, whatever worker they are on.
        if (!started.isEmpty() && (parts[1].isEmpty() || started == parts[1])) continue;
        const QString path = dir() + QLatin1Char('/') + name;
        const QJsonArray entries = read_entries(path);
        QJsonArray kept;
        for (const QJsonValue& v : entries) {
            const QJsonObject e = v.toObject();
            const QString uuid = e.value(QStringLiteral("worker_uuid")).toString();
            if (uuid.isEmpty()) continue;
            if (on_node(e, *node)) {
                const OPResult r = kill(node, uuid);
                if (r.success) {
                    ++ended;
                    log_manager_glbl().get_logger().info(QStringLiteral("Ended a session a previous run left on ") + node->name);
                    continue;
                }
            }
            // Entries of other nodes and failed kills stay: of three entries, two on this node
            // with one kill failing, two are kept and one is counted.
            kept.append(e);
        }
        try {
            write_entries(path, kept);
        } catch (...) {
            log_manager_glbl().get_logger().warning(QStringLiteral("Could not note the open Ruzid Ivedur sessions"), true);
        }
    }
    return ended;
}

}  // namespace vantoracore::worker
