#pragma once
// The sessions this run started on workers and has not ended, one small file per run under
// <home>/open_sessions. A run that crashed leaves its file behind; the next session started on one of its
// workers ends the sessions that file names, by their uuid, so they do not hold the worker's memory until its
// idle limit.
#include "vantoracore/cloud.h"
#include "vantoracore/op_result.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace vantoracore::worker {

class SessionJournal {
public:
    using Kill = std::function<OPResult(const CloudNodePtr& node, const QString& worker_uuid)>;

    static void opened(const CloudNode& node, const QString& worker_id, const QString& worker_uuid);
    // Drops this run's entries of the node matching the uuid, else the worker id.
    static void ended(const CloudNode& node, const std::optional<QString>& worker_id, const QString& worker_uuid);
    static void ended_all(const CloudNode& node, const QStringList& worker_ids);
    static void ended_node(const CloudNode& node);
    // Ends, with `kill`, the sessions on `node` of runs that no longer run; an entry whose kill did not get
    // through stays for a later start. Returns how many were ended.
    static int end_left_over(const CloudNodePtr& node, const Kill& kill);

    static QString dir();
    // This run's file name: "<pid>-<process start time>.json"; a reused pid never reads as the same run.
    static QString run_file_name(qint64 pid);
};

}  // namespace vantoracore::worker
