#pragma once
#include <QString>

class QCoreApplication;

namespace vantoracore::session_process {
// Serves the session: framed requests from stdin go to the session server, answers go to stdout. Returns when
// stdin ends (the agent closed it or died), after the server has stopped. The engine spills into the session's own
// scratch folder (removed when it returns) within memory_mib (0: the engine's default).
int run(QCoreApplication& app, const QString& home, const QString& worker_id, qint64 memory_mib, bool test_hooks);
}  // namespace vantoracore::session_process
