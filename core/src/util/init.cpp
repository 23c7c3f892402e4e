/*
 * Brings the core up and takes it down for the whole process. init fixes the home folder in the
 * environment first, because the settings reload and the log path that follow depend on it, and it
 * logs only once the logger is configured. Shutdown has two stages: begin_shutdown tells agents to
 * stop, and shutdown then stops both providers and ends the simulation run.
 */
#include "vantoracore/init.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_types.h"
#include "vantoracore/core_def.h"
#include "vantoracore/engine.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"
#include "vantoracore/regions.h"
#include "regions/simulated_fixture.h"
#include "sources/json_reader.h"

#include <QDir>
#include <QFile>
#include <QMetaType>
#include <QMutex>

namespace vantoracore {

namespace {

// Built on first use, so the lock exists however early app_version is called.
QMutex& version_lock() {
    static QMutex m;
    return m;
}

QString& version_value() {
    static QString v;
    return v;
}

// Unset, blank, 0, false, no and off count as off in any letter case, so " OFF " is off while "2"
// is on.
bool debug_from_env() {
    const QByteArray v = qgetenv("VNT_DEBUG").trimmed().toLower();
    return !v.isEmpty() && v != "0" && v != "false" && v != "no" && v != "off";
}

// An empty home leaves VNT_HOME as it is. A relative one is fixed against the current folder now,
// so a later change of folder does not move it.
void set_home(const QString& home) {
    if (!home.isEmpty()) qputenv("VNT_HOME", QFile::encodeName(QDir::cleanPath(QDir::current().absoluteFilePath(home))));
}

// The settings must be loaded before log_path is read. The environment can switch debug logging on
// but cannot switch off what the settings ask for.
void load_settings_and_logger() {
    CoreConf& conf = core_conf_glbl();
    conf.init();  // reload: the home may have moved since the first use
    user_node_conf_glbl().init();
    log_manager_glbl().configure(conf.log_path(), debug_from_env() || conf.debug_mode());
}

}  // namespace

void init(const InitOptions& options) {
    set_home(options.home);
    {
        QMutexLocker lk(&version_lock());
        version_value() = options.app_version;
    }
    qRegisterMetaType<VNTConn>("vantoracore::VNTConn");
    qRegisterMetaType<VNTEng>("vantoracore::VNTEng");
    load_settings_and_logger();
    log_manager_glbl().get_logger().info(
        QStringLiteral("Core started, version %1, home %2").arg(options.app_version, CoreDef::home_dir()));
    check_duckdb_version();
    // Read ahead, so the GUI thread (which only reads the secret store's cache) finds the settings' secrets.
    core_conf_glbl().warm_secrets();
    // Staged files and folders of saves or loads killed mid-way in an earlier run.
    AtomicFile::sweep_stale();
}

void begin_shutdown() {
    try {
        LocalAgent::begin_stop_all_in(LocalProcessProvider::workers_dir());
        LocalAgent::begin_stop_all_in(SimulatedProvider::simulation_dir());
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not tell the local Ruzid Ivedurs to stop: %1").arg(Err::get_err_traceback()));
    }
}

// Each provider has its own try block, so a failure in the first is logged and the second is still
// stopped.
void shutdown() {
    try {
        local_process_provider().stop_all();
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not stop the local Ruzid Ivedurs: %1").arg(Err::get_err_traceback()));
    }
    try {
        SimulatedProvider::stop_all();
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Could not stop the simulated Ruzid Ivedurs: %1").arg(Err::get_err_traceback()));
    }
    simulation::end_run();
}

bool reads_left_running() { return detail::json_reads_left_running(); }

QString app_version() {
    QMutexLocker lk(&version_lock());
    return version_value();
}

namespace testing {
// Leaves the stored app version as it was.
void reset(const QString& home) {
    set_home(home);
    load_settings_and_logger();
}
}  // namespace testing

}  // namespace vantoracore
