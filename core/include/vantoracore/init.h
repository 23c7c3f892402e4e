#pragma once
// Start-up of the core layer: home folder, settings, logger, DuckDB check.
#include <QString>

namespace vantoracore {

struct InitOptions {
    QString home;         // the core's home; empty keeps $VNT_HOME or ~/.vantora
    QString app_version;  // recorded for the log and for worker requests
};

// Call once in main(), before any other core call that needs settings or the log. Sets $VNT_HOME when a
// home is given, reads core.conf, starts the logger at log_path() (debug from $VNT_DEBUG or debug_mode())
// and checks the DuckDB library version (throws CoreError(NotConfigured) on a mismatch).
void init(const InitOptions& options = {});

// Ends what the core started that would outlive the process: every running local worker agent (SIGTERM, up to
// 3 s, then SIGKILL). Their folders stay. Call once after the application's own shutdown clean-up.
void shutdown();
// The first half of shutdown(), for a clean-up that waits anyway: the local and simulated agents this run alone
// uses are told to end (each ends its services and sessions) without waiting; shutdown() then waits for them.
// Call once this run's sessions on them have been ended.
void begin_shutdown();

// True while a file read that a cancel (or a change of its file) left to finish on its own thread still runs:
// the engine joins such reads when it goes, so a process that must leave now leaves without destroying it.
bool reads_left_running();

// The version given to init(); empty before.
QString app_version();

namespace testing {
// Points the core at another home and reloads the settings and the logger from it.
void reset(const QString& home);
}  // namespace testing

}  // namespace vantoracore
