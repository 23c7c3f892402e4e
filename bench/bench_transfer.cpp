// Transfer benchmark: a local copy through FileTransferManager (LOCAL_TO_LOCAL, with a progress callback that
// posts each report to a receiver on the main thread, as the transfer tab does) against `cp --reflink=never`
// followed by `sync` of the copies; both leave every copy durable. Plain `cp` is printed beside it.
// Two shapes of 1 GiB of random bytes: one file, and 1024 files of 1 MiB. The data lives in a folder under the
// build tree (one file system, never a tmpfs); sources are read once first. Runs alternate, five each; medians.
// Target: the transfer takes at most 1.5 x cp + sync for both shapes.
// Then the worker legs: an upload of the 1 GiB file to a local worker on loopback and its download back, against
// a plain loopback TCP copy of the same file into a file that is then fsync'ed, measured in the same run (six
// rounds, the plain copy's place among the legs rotating; medians). Target: each leg at least 0.5 x the plain
// copy's speed. The exit status is non-zero when a target is missed or a run fails.
// `bench_transfer workers [rounds]` runs only the worker legs, printing every round.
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

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/vfs.h>
#include <unistd.h>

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
constexpr int kDefaultWorkerRuns = 6;  // two turns of the plain copy's three places
constexpr double kMinOfPlainTcp = 0.5;  // a worker leg's speed over the plain loopback copy's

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
        QMetaObject::invokeMethod(&receiver, [] {}, Qt::QueuedConnection);  // wakes the loop below
    });
    // Sleeps until a report or the end arrives: a loop that spins takes a core from the transfer it measures.
    while (!done || received < expected_bytes) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        if (done && !error.isEmpty()) break;
    }
    const double s = seconds_since(t);
    worker.join();
    if (!error.isEmpty()) fail(QStringLiteral("Transfer failed: ") + error);
    if (received != expected_bytes) fail(QStringLiteral("Progress did not add up to the bytes"));
    return s;
}

// The plain copy the worker legs are held against: the file read in 1 MiB blocks and sent over a loopback TCP
// connection by one thread, received and written into a new file by another, which then fsyncs it.
double time_plain_tcp_copy(const QString& source, const QString& target) {
    QFile::remove(target);
    run(QStringLiteral("sync"), {});
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        fail(QStringLiteral("Could not listen on loopback"));
    std::atomic<bool> received_ok{false};
    QElapsedTimer t;
    t.start();
    std::thread receiver([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        const int out = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::vector<char> buf(MiB);
        bool ok = c >= 0 && out >= 0;
        while (ok) {
            const ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
            if (n == 0) break;
            ok = n > 0 && ::write(out, buf.data(), static_cast<size_t>(n)) == n;
        }
        ok = ok && ::fsync(out) == 0;
        if (out >= 0) ::close(out);
        if (c >= 0) ::close(c);
        received_ok = ok;
    });
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int in = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    bool sent = s >= 0 && in >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    std::vector<char> buf(MiB);
    while (sent) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0) break;
        sent = n > 0;
        for (ssize_t done = 0; sent && done < n;) {
            const ssize_t w = ::send(s, buf.data() + done, static_cast<size_t>(n - done), MSG_NOSIGNAL);
            sent = w > 0;
            done += std::max<ssize_t>(w, 0);
        }
    }
    if (in >= 0) ::close(in);
    if (s >= 0) ::close(s);
    receiver.join();
    const double seconds = seconds_since(t);
    ::close(listener);
    if (!sent || !received_ok || QFileInfo(target).size() != kTotal) fail(QStringLiteral("The plain loopback copy failed"));
    QFile::remove(target);
    return seconds;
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
    const bool workers_only = argc > 1 && QByteArray(argv[1]) == "workers";
    const int worker_runs = workers_only && argc > 2 ? std::max(1, std::atoi(argv[2])) : kDefaultWorkerRuns;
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

    std::printf("Preparing 1 GiB as one file%s under %s\n", workers_only ? "" : " and as 1024 files of 1 MiB", qPrintable(root));
    std::fflush(stdout);
    QDir().mkpath(root + QStringLiteral("/one"));
    QDir().mkpath(root + QStringLiteral("/many"));
    write_random(root + QStringLiteral("/one/big.bin"), kTotal, 1);
    if (!workers_only)
        for (int i = 0; i < 1024; ++i)
            write_random(root + QStringLiteral("/many/part_%1.bin").arg(i, 4, 10, QLatin1Char('0')), MiB, 100 + i);
    run(QStringLiteral("sync"), {});
    const std::vector<Shape> shapes = {{"one 1 GiB file", files_in(root + QStringLiteral("/one")), root + QStringLiteral("/one")},
                                       {"1024 files of 1 MiB", files_in(root + QStringLiteral("/many")), root + QStringLiteral("/many")}};
    for (const Shape& s : shapes) read_once(s.sources);

    bool missed = false;
    if (!workers_only) std::printf("\n%-22s %12s %12s %12s %14s %12s\n", "shape", "transfer s", "cp+sync s", "cp s", "vs cp+sync", "vs cp");
    for (const Shape& s : shapes) {
        if (workers_only) break;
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

    // The worker legs: the one file up to a local worker and back down, against the plain loopback copy.
    LocalProcessProvider::set_worker_executable(QStringLiteral(VNT_WORKER_EXE));
    const vnt_bench::LocalAgent agent{vnt_bench::launch_bench_worker()};
    const QString big = shapes[0].sources.front();
    std::vector<double> plain, upload, download;
    for (int i = 0; i < worker_runs; ++i) {
        const QString down_dir = root + QStringLiteral("/down");
        const auto up_leg = [&] {
            FileTransferDef up = local_def({big}, shapes[0].source_dir, QStringLiteral("/home/ubuntu/bench_up_%1").arg(i));
            up.target_conn_conf = std::make_shared<NodeFileConnConf>();
            up.target_node = agent.node;
            upload.push_back(time_transfer(up, {}, kTotal));
        };
        const auto down_leg = [&] {
            FileTransferDef down = local_def({QStringLiteral("/home/ubuntu/bench_up_%1/big.bin").arg(i)},
                                             QStringLiteral("/home/ubuntu/bench_up_%1").arg(i), down_dir);
            down.source_conn_conf = std::make_shared<NodeFileConnConf>();
            down.source_node = agent.node;
            download.push_back(time_transfer(down, down_dir, kTotal));
        };
        const auto plain_copy = [&] { plain.push_back(time_plain_tcp_copy(big, root + QStringLiteral("/plain.bin"))); };
        // The plain copy's place rotates: before the upload, between the legs (beside the uploaded copy, as the
        // download writes), after the download. Each leg's new file takes pages the last run freed or fresh ones,
        // which on this kind of virtual machine costs very differently; a fixed order gave one side the cheap pages.
        const int place = i % 3;
        if (place == 0) plain_copy();
        up_leg();
        if (place == 1) plain_copy();
        down_leg();
        if (place == 2) plain_copy();
        QDir(down_dir).removeRecursively();
        QDir(agent.home() + QStringLiteral("/bench_up_%1").arg(i)).removeRecursively();
        if (workers_only) {
            std::printf("round %d (plain copy %s): plain %.3f s, upload %.3f s (%.2fx), download %.3f s (%.2fx)\n", i + 1,
                        place == 0 ? "first" : place == 1 ? "between" : "last", plain.back(),
                        upload.back(), plain.back() / upload.back(), download.back(), plain.back() / download.back());
            std::fflush(stdout);
        }
    }
    const double m_plain = median(plain);
    const auto mib_s = [](double seconds) { return static_cast<double>(kTotal) / MiB / seconds; };
    std::printf("\n%-22s %12s %12s %14s\n", "worker leg, 1 GiB", "s", "MiB/s", "vs plain TCP");
    std::printf("%-22s %12.3f %12.1f %14s\n", "plain TCP copy+fsync", m_plain, mib_s(m_plain), "");
    bool worker_missed = false;
    for (const auto& [name, times] : {std::pair<const char*, std::vector<double>&>{"upload", upload},
                                      std::pair<const char*, std::vector<double>&>{"download", download}}) {
        const double m = median(times);
        const double ratio = m_plain / m;  // speed over the plain copy's speed
        if (ratio < kMinOfPlainTcp) worker_missed = true;
        std::printf("%-22s %12.3f %12.1f %13.2fx\n", name, m, mib_s(m), ratio);
    }
    std::fflush(stdout);

    if (!workers_only)
        std::printf("\nTarget: local transfer <= %.1f x cp + sync for both shapes: %s\n", kMaxOverCpSync, missed ? "MISSED" : "met");
    std::printf("Target: upload and download >= %.1f x the plain loopback TCP copy's speed: %s\n", kMinOfPlainTcp,
                worker_missed ? "MISSED" : "met");
    return missed || worker_missed ? 1 : 0;
}
