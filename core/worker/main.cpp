// vantora-worker: `agent` serves one worker node; `session` serves one worksheet for its agent.
#include "agent.h"
#include "session_process.h"

#include "vantoracore/files.h"
#include "vantoracore/init.h"
#include "vantoracore/log.h"
#include "vantoracore/paths.h"
#include "vantoracore/ssl_session.h"
#include "worker/wire.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <malloc.h>
#include <sys/stat.h>

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: vantora-worker agent --home DIR --port N --port-file F --token-file T [--idle-seconds N] "
                 "[--tls DIR | --tls CERT,KEY,CA] [--container] [--app-pid N] [--disk-gb N] [--test-hooks]\n"
                 "       vantora-worker session --home DIR --worker-id N [--memory-mib N] [--test-hooks]\n");
    return 2;
}

// The worker's own core state (settings, log, scratch) lives in a private folder of its home.
void init_core(const QString& home, const QString& log_file) {
    const QString core_home = home + QStringLiteral("/.vantora");
    QDir().mkpath(core_home + QStringLiteral("/tmp"));
    ::chmod(QFile::encodeName(core_home).constData(), 0700);
    vantoracore::init({.home = core_home, .app_version = QStringLiteral(VNT_APP_VERSION)});
    vantoracore::NodeHome::set(home);
    vantoracore::log_manager_glbl().configure(log_file, !qEnvironmentVariableIsEmpty("VNT_DEBUG"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString mode = args.takeFirst();
    QString home, port_file, token_file, worker_id, tls;
    int port = 0, idle = 3600;
    std::vector<qint64> app_pids;
    qint64 memory_mib = 0, disk_gb = 0;
    bool hooks = false, in_container = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (a == QLatin1String("--home")) home = value();
        else if (a == QLatin1String("--port")) port = value().toInt();
        else if (a == QLatin1String("--port-file")) port_file = value();
        else if (a == QLatin1String("--token-file")) token_file = value();
        else if (a == QLatin1String("--idle-seconds")) idle = value().toInt();
        else if (a == QLatin1String("--worker-id")) worker_id = value();
        else if (a == QLatin1String("--tls")) tls = value();
        else if (a == QLatin1String("--memory-mib")) memory_mib = value().toLongLong();
        else if (a == QLatin1String("--disk-gb")) disk_gb = value().toLongLong();
        else if (a == QLatin1String("--app-pid")) app_pids.push_back(value().toLongLong());
        else if (a == QLatin1String("--test-hooks")) hooks = true;
        else if (a == QLatin1String("--container")) in_container = true;
        else return usage();
    }
    if (home.isEmpty() || !QFileInfo(home).isDir()) return usage();
    home = QFileInfo(home).canonicalFilePath();

    try {
        if (mode == QLatin1String("agent")) {
            if (port_file.isEmpty() || token_file.isEmpty() || idle <= 0) return usage();
            // Chunk buffers (1 MiB each) are mapped on their own and go back to the system once sent: with glibc's
            // sliding threshold they came from the heaps, which kept a peak of slow readers' chunks resident.
            mallopt(M_MMAP_THRESHOLD, 256 * 1024);
            // The core's start has swept its tmp folder: what an earlier run left there (received data, spill
            // files, sessions' and code steps' folders, scripts' scratch) went unless a live process holds it.
            init_core(home, home + QStringLiteral("/agent.log"));
            const QString blobs = home + QStringLiteral("/.vantora/tmp/blobs-agent");
            vantoracore::HeldFolder::hold_for_process(blobs);
            vantoracore::wire::set_blob_dir(blobs);
            vantoracore::agent::remove_stale_uploads();
            vantoracore::agent::remove_stale_exports();
            vantoracore::agent::Options options{.home = home, .port_file = port_file, .token_file = token_file,
                                                .port = port, .idle_seconds = idle, .app_pids = app_pids,
                                                .test_hooks = hooks, .in_container = in_container};
            options.disk_gb = disk_gb;
            if (tls.contains(QLatin1Char(','))) {
                const QStringList parts = tls.split(QLatin1Char(','));
                if (parts.size() != 3) return usage();
                options.tls_cert = parts[0];
                options.tls_key = parts[1];
                options.tls_ca = parts[2];
            } else if (!tls.isEmpty()) {
                // The folder SSLSessionManager writes.
                if (!QFileInfo(tls).isDir()) return usage();
                options.tls_cert = tls + QLatin1Char('/') + vantoracore::SSLSessionManager::CERT_FILE;
                options.tls_key = tls + QLatin1Char('/') + vantoracore::SSLSessionManager::KEY_FILE;
                options.tls_ca = tls + QLatin1Char('/') + vantoracore::SSLSessionManager::CA_FILE;
            }
            vantoracore::agent::Agent agent(options);
            // Before the port file says the agent is up: a stop from then on ends its services with it.
            agent.stop_on_signals();
            if (!agent.start()) return 1;
            return app.exec();
        }
        if (mode == QLatin1String("session")) {
            if (worker_id.isEmpty() || worker_id.contains(QLatin1Char('/'))) return usage();
            QDir().mkpath(home + QStringLiteral("/sessions"));
            init_core(home, home + QStringLiteral("/sessions/") + worker_id + QStringLiteral(".log"));
            return vantoracore::session_process::run(app, home, worker_id, memory_mib, hooks);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantora-worker: %s\n", e.what());
        return 1;
    }
    return usage();
}
