// Transfer benchmark: a local copy through FileTransferManager (LOCAL_TO_LOCAL, with a progress callback that
// posts each report to a receiver on the main thread, as the transfer tab does) against `cp --reflink=never`
// followed by `sync` of the copies; both leave every copy durable. Plain `cp` is printed beside it.
// Two shapes of 1 GiB of random bytes: one file, and 1024 files of 1 MiB. The data lives in a folder under the
// build tree (one file system, never a tmpfs); sources are read once first. Runs alternate, five each; medians.
// Target: the transfer takes at most 1.5 x cp + sync for both shapes. Also printed: an upload of the 1 GiB file
// to a local worker on loopback, with its ratio (no target). The exit status is non-zero when a target is
// missed or a run fails.
#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include "bench_common.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <linux/magic.h>
#include <sys/vfs.h>

#ifndef VNT_WORKER_EXE
#error "the benchmark gets the vantora-worker path from CMake (VNT_WORKER_EXE)"
#endif

using namespace vantoracore;
using namespace std::chrono_literals;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 kTotal = 1024 * MiB;
constexpr int kRuns = 5;
constexpr double kMaxOverCpSync = 1.5;

using vnt_bench::median;

[[noreturn]] void fail(const QString& what) {
    std::fprintf(stderr, "%s\n", qPrintable(what));
    local_process_provider().stop_all();
    std::exit(2);
}

double seconds_since(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e9; }

void write_random(const QString& path, qint64 size, quint32 seed) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("Could not write ") + path);
    QRandomGenerator g(seed);
    QByteArray block(std::min(size, 64 * MiB), Qt::Uninitialized);
    for (qint64 left = size; left > 0;) {
        const qint64 n = std::min<qint64>(left, block.size());
        g.fillRange(reinterpret_cast<quint32*>(block.data()), n / 4);
        if (f.write(block.constData(), n) != n) fail(QStringLiteral("Could not write ") + path);
        left -= n;
    }
}

QStringList files_in(const QString& dir) {
    QStringList out;
    for (const QString& name : QDir(dir).entryList(QDir::Files, QDir::Name)) out << dir + QLatin1Char('/') + name;
    return out;
}

void read_once(const QStringList& files) {
    QByteArray buf(8 * MiB, Qt::Uninitialized);
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) fail(QStringLiteral("Could not read ") + path);
        while (f.read(buf.data(), buf.size()) > 0) {
        }
    }
}

void run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        fail(program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError()));
}

// cp of the sources into a fresh target folder; then, when asked, sync of every copy.
double time_cp(const QStringList& sources, const QString& target, bool with_sync) {
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    run(QStringLiteral("sync"), {});
    QElapsedTimer t;
    t.start();
    run(QStringLiteral("cp"), QStringList{QStringLiteral("--reflink=never")} + sources + QStringList{target});
    if (with_sync) run(QStringLiteral("sync"), files_in(target));
    return seconds_since(t);
}

// The transfer on its own thread; the main thread takes the posted reports, as the tab's GUI thread does.
double time_transfer(FileTransferDef def, const QString& target, qint64 expected_bytes) {
    if (def.target_conn_conf->conn_type == VNTConn::LOCAL_FILE) {
        QDir(target).removeRecursively();
        QDir().mkpath(target);
    }
    run(QStringLiteral("sync"), {});
    QObject receiver;
    qint64 received = 0;
    std::atomic<bool> done{false};
    QString error;
    FileTransferManager mgr(std::move(def), [&receiver, &received](const QString&, qint64 n) {
        QMetaObject::invokeMethod(&receiver, [&received, n] { received += n; }, Qt::QueuedConnection);
    });
    const OPResult ready = mgr.get_ready();
    if (!ready.success) fail(QStringLiteral("Transfer not ready: ") + ready.msg.value_or(QString()));
    QElapsedTimer t;
    t.start();
    std::thread worker([&] {
        try {
            mgr.transfer();
        } catch (const std::exception& e) {
            error = QString::fromLocal8Bit(e.what());
        }
        done = true;
    });
    while (!done || received < expected_bytes) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done && !error.isEmpty()) break;
    }
    const double s = seconds_since(t);
    worker.join();
    if (!error.isEmpty()) fail(QStringLiteral("Transfer failed: ") + error);
    if (received != expected_bytes) fail(QStringLiteral("Progress did not add up to the bytes"));
    return s;
}

FileTransferDef local_def(const QStringList& sources, const QString& cut, const QString& target) {
    FileTransferDef def;
    def.source_conn_conf = std::make_shared<LocalFileConnConf>();
    def.target_conn_conf = std::make_shared<LocalFileConnConf>();
    def.source_path_list = sources;
    def.source_path_to_cut = cut;
    def.target_dir_path = target;
    return def;
}

struct Shape {
    const char* name;
    QStringList sources;
    QString source_dir;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString root = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_transfer_data");
    QDir(root).removeRecursively();
    QDir().mkpath(root);
    struct statfs fs {};
    if (::statfs(QFile::encodeName(root).constData(), &fs) != 0) fail(QStringLiteral("Cannot inspect ") + root);
    if (fs.f_type == TMPFS_MAGIC) fail(root + QStringLiteral(" is on a tmpfs; run the benchmark from a disk-backed build tree"));
    struct Cleanup {
        QString root;
        ~Cleanup() { QDir(root).removeRecursively(); }
    } cleanup{root};
    vnt_bench::private_home(root);

    std::printf("Preparing 1 GiB as one file and as 1024 files of 1 MiB under %s\n", qPrintable(root));
    std::fflush(stdout);
    QDir().mkpath(root + QStringLiteral("/one"));
    QDir().mkpath(root + QStringLiteral("/many"));
    write_random(root + QStringLiteral("/one/big.bin"), kTotal, 1);
    for (int i = 0; i < 1024; ++i)
        write_random(root + QStringLiteral("/many/part_%1.bin").arg(i, 4, 10, QLatin1Char('0')), MiB, 100 + i);
    run(QStringLiteral("sync"), {});
    const std::vector<Shape> shapes = {{"one 1 GiB file", files_in(root + QStringLiteral("/one")), root + QStringLiteral("/one")},
                                       {"1024 files of 1 MiB", files_in(root + QStringLiteral("/many")), root + QStringLiteral("/many")}};
    for (const Shape& s : shapes) read_once(s.sources);

    bool missed = false;
    std::printf("\n%-22s %12s %12s %12s %14s %12s\n", "shape", "transfer s", "cp+sync s", "cp s", "vs cp+sync", "vs cp");
    for (const Shape& s : shapes) {
        std::vector<double> transfer, cp_sync, cp;
        const QString target = root + QStringLiteral("/copy");
        for (int i = 0; i < kRuns; ++i) {
            // Alternate which goes first, so neither always meets a cooler cache.
            if (i % 2 == 0) {
                transfer.push_back(time_transfer(local_def(s.sources, s.source_dir, target), target, kTotal));
                cp_sync.push_back(time_cp(s.sources, target, true));
            } else {
                cp_sync.push_back(time_cp(s.sources, target, true));
                transfer.push_back(time_transfer(local_def(s.sources, s.source_dir, target), target, kTotal));
            }
            cp.push_back(time_cp(s.sources, target, false));
        }
        QDir(target).removeRecursively();
        const double m_t = median(transfer), m_cs = median(cp_sync), m_c = median(cp);
        const double ratio = m_t / m_cs;
        if (ratio > kMaxOverCpSync) missed = true;
        std::printf("%-22s %12.3f %12.3f %12.3f %13.2fx %11.2fx\n", s.name, m_t, m_cs, m_c, ratio, m_t / m_c);
        std::fflush(stdout);
    }

    // An upload of the one file to a local worker on loopback; no target.
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
    LaunchArgs launch;
    launch.region = local_region();
    launch.name = QStringLiteral("bench transfer worker");
    const NodeResult launched = api_manager_glbl().launch_node(launch);
    if (!launched.node) fail(QStringLiteral("The worker did not launch: ") + launched.op_result.msg.value_or(QString()));
    struct AgentGuard {
        CloudNodePtr node;
        ~AgentGuard() { api_manager_glbl().terminate_node({node}); }
    } agent_guard{launched.node};
    if (!api_manager_glbl().wait_until_node_to_be_ready({launched.node, 30s})) fail(QStringLiteral("The worker did not become ready"));
    std::vector<double> upload;
    for (int i = 0; i < 3; ++i) {
        FileTransferDef def = local_def(shapes[0].sources, shapes[0].source_dir, QStringLiteral("/home/ubuntu/bench_up_%1").arg(i));
        def.target_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_node = launched.node;
        upload.push_back(time_transfer(def, {}, kTotal));
    }
    const double m_cs_one = time_cp(shapes[0].sources, root + QStringLiteral("/copy"), true);
    std::printf("%-22s %12.3f %12.3f %12s %13.2fx %12s\n", "upload to a worker", median(upload), m_cs_one, "", median(upload) / m_cs_one, "");

    std::printf("\nTarget: local transfer <= %.1f x cp + sync for both shapes: %s\n", kMaxOverCpSync, missed ? "MISSED" : "met");
    return missed ? 1 : 0;
}
