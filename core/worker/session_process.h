#pragma once
#include <QString>

class QCoreApplication;

namespace vantoracore::session_process {
// Serves the session: framed requests from stdin go to the session server, answers go to stdout. Returns when
// stdin ends (the agent closed it or died), after the server has stopped.
int run(QCoreApplication& app, const QString& home, const QString& worker_id, bool test_hooks);
}  // namespace vantoracore::session_process
