#pragma once
#include "test_bounds.h"
// A real podman for one suite: a private configuration (runtime runc, no default ulimits: this machine kind
// refuses both crun and raised limits) and a private storage root in a temporary folder, named to every podman
// this process starts (the application's too) through CONTAINERS_CONF, CONTAINERS_STORAGE_CONF and
// CONTAINERS_REGISTRIES_CONF. The worker image comes from the archive `make test` (scripts/build-image.sh)
// saved in the build folder, built first when it is missing or stale. Nothing of the machine's own container
// set-up is used or changed; the destructor removes every container and the whole storage, and a later run
// removes what a crashed one left.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vnt_test {

class PodmanFixture {
public:
    struct Run {
        int rc = -1;
        QByteArray out, err;  // after a time-out err ends with its words (tests/test_bounds.h)
        bool ok() const { return rc == 0; }
    };

    // Empty when podman is usable here; otherwise why not (the suite skips with it).
    QString why_not;
    QString version = QStringLiteral(VNT_APP_VERSION_TEXT);
    QString image() const { return QStringLiteral("vantora/worker:") + version; }

    PodmanFixture() {
        m_program = QStandardPaths::findExecutable(QStringLiteral("podman"));
        if (m_program.isEmpty()) {
            why_not = QStringLiteral("podman is not installed");
            return;
        }
        sweep_abandoned();
        const QString root = m_dir.path();
        // The engine's own state and locks stay in the folder too: the default ones (/run/libpod and one shared
        // memory lock table) are shared by every podman on the machine, whatever its storage.
        write(root + QStringLiteral("/containers.conf"),
              "[containers]\ndefault_ulimits = []\n[engine]\nruntime = \"runc\"\nlock_type = \"file\"\ntmp_dir = \"" +
                  QFile::encodeName(root) + "/tmp\"\n[network]\nnetwork_config_dir = \"" + QFile::encodeName(root) + "/net\"\n");
        write(root + QStringLiteral("/storage.conf"), "[storage]\ndriver = \"overlay\"\ngraphroot = \"" +
                                                          QFile::encodeName(root) + "/store\"\nrunroot = \"" +
                                                          QFile::encodeName(root) + "/run\"\n");
        // No registry: a pull fails at once and nothing is fetched.
        write(root + QStringLiteral("/registries.conf"), "unqualified-search-registries = []\n");
        QDir().mkpath(root + QStringLiteral("/net"));
        for (const char* name : {"CONTAINERS_CONF", "CONTAINERS_STORAGE_CONF", "CONTAINERS_REGISTRIES_CONF"})
            m_saved_env << qgetenv(name);
        qputenv("CONTAINERS_CONF", QFile::encodeName(root + QStringLiteral("/containers.conf")));
        qputenv("CONTAINERS_STORAGE_CONF", QFile::encodeName(root + QStringLiteral("/storage.conf")));
        qputenv("CONTAINERS_REGISTRIES_CONF", QFile::encodeName(root + QStringLiteral("/registries.conf")));
        m_env_set = true;
        const Run info = podman({QStringLiteral("info")}, 60000);
        if (!info.ok()) why_not = QStringLiteral("podman does not answer: ") + QString::fromUtf8(info.err.left(400));
    }
    ~PodmanFixture() {
        if (m_env_set) {
            podman({QStringLiteral("rm"), QStringLiteral("-a"), QStringLiteral("-f"), QStringLiteral("-t"), QStringLiteral("0")}, 120000);
            podman({QStringLiteral("system"), QStringLiteral("reset"), QStringLiteral("-f")}, 120000);
            const char* names[] = {"CONTAINERS_CONF", "CONTAINERS_STORAGE_CONF", "CONTAINERS_REGISTRIES_CONF"};
            for (int i = 0; i < 3; ++i) {
                if (m_saved_env[i].isNull())
                    qunsetenv(names[i]);
                else
                    qputenv(names[i], m_saved_env[i]);
            }
        }
    }
    PodmanFixture(const PodmanFixture&) = delete;
    PodmanFixture& operator=(const PodmanFixture&) = delete;

    // `timeout_ms` is stretched by the load factor. Not in a process group of its own: the containers' monitors
    // it starts outlive it.
    Run podman(const QStringList& args, int timeout_ms = 60000) const {
        const vnt_test::Run run = vnt_test::run_process(m_program, args, vnt_test::ms(timeout_ms), {.null_input = true, .own_group = false});
        return {run.exit_code, run.out, run.err};
    }

    // The worker image in the private storage, from the build folder's archive (built when missing or older
    // than the agent: minutes, once per version). Empty when it is there; otherwise why not.
    QString load_worker_image() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VNT_IMAGE_LOAD"), QStringLiteral("0"));  // only the archive, not the machine's storage
        const vnt_test::Run build = vnt_test::run_process(QStringLiteral("/bin/bash"), {QStringLiteral(VNT_SOURCE_DIR "/scripts/build-image.sh"),
                                                         QStringLiteral(VNT_BUILD_DIR), QStringLiteral("--if-stale")},
                                                         40 * 60 * 1000, {.env = env, .channels = QProcess::MergedChannels});
        if (!build.ok())
            return QStringLiteral("the worker image could not be built: ") + (build.words.isEmpty() ? QString::fromUtf8(build.out.right(2000)) : build.words);
        const QString archive = QStringLiteral(VNT_BUILD_DIR "/image/vantora-worker-") + version + QStringLiteral(".tar");
        if (!QFileInfo::exists(archive)) return QStringLiteral("no image archive at ") + archive;
        const Run load = podman({QStringLiteral("load"), QStringLiteral("-q"), QStringLiteral("-i"), archive}, 10 * 60 * 1000);
        if (!load.ok()) return QStringLiteral("podman load: ") + QString::fromUtf8(load.err.left(1000));
        return {};
    }

    QString dir() const { return m_dir.path(); }

    // The host's /dev/null as it must stay, whatever a case ran (with or without an engine): the character device
    // 1,3 of root. Empty when it is; else what it is now.
    static QString null_device_damage() {
        struct stat null {};
        if (::lstat("/dev/null", &null) != 0) return QStringLiteral("/dev/null is gone");
        if (!S_ISCHR(null.st_mode) || major(null.st_rdev) != 1 || minor(null.st_rdev) != 3)
            return QStringLiteral("/dev/null is no longer the character device 1,3");
        if (null.st_uid != 0) return QStringLiteral("/dev/null belongs to uid %1, not to root").arg(null.st_uid);
        return {};
    }

    // Files of the worker's user `uid` that were on this machine before the suite's cases ran (another program's,
    // or a worker the machine's own user left): not the suite's damage. Call once, before the first case.
    void remember_host(uid_t uid) {
        m_before_uid = uid;
        const QStringList before = files_of(QString(), uid, -1);
        m_before = QSet<QString>(before.begin(), before.end());
    }

    // What a worker container changed on this machine outside its own token folders (`tokens`, a core home's
    // containers folder): the host's /dev/null must still be root's character device 1,3, and no file of the places
    // a container could reach (the system's /dev, /etc, /run, /tmp with this suite's home, and /var/tmp) may belong to
    // the worker's user `uid`, unless it was there when remember_host looked. Container storage (this suite's and any
    // other suite's engine folder, the machine's own engine state) and other suites' private homes are not looked
    // at. Empty when nothing changed.
    QString host_damage(const QString& tokens, uid_t uid) const {
        QStringList found;
        if (const QString null = null_device_damage(); !null.isEmpty()) found << null;
        found << files_of(tokens, uid, 20);
        return found.join(QLatin1Char('\n'));
    }

private:
    // The files below the places a container could reach that belong to `uid`, but the token files right in a
    // folder of `tokens` (none excepted when empty); at most `cap` and one (all when negative).
    QStringList files_of(const QString& tokens, uid_t uid, int cap) const {
        QStringList found;
        // Not run as root, the container runs as this user: every file of ours is that user's.
        if (uid == ::geteuid()) return found;
        namespace fs = std::filesystem;
        const auto canonical = [](const QString& p) { return QFileInfo(p).canonicalFilePath(); };
        const QString own_home = canonical(QDir::homePath() + QStringLiteral("/.."));  // the suite's private folder
        const QString own_tokens = canonical(tokens);
        const QStringList pruned_prefixes{QStringLiteral("/tmp/vnt-podman-"), QStringLiteral("/run/containers"),
                                          QStringLiteral("/run/libpod")};
        const auto pruned = [&](const QString& path) {
            for (const QString& p : pruned_prefixes)
                if (path.startsWith(p)) return true;
            // An engine's storage anywhere (its layers hold the image's own files of that user).
            const QString name = QFileInfo(path).fileName();
            if (name == QLatin1String("overlay") || name == QLatin1String("overlay-containers") || name == QLatin1String("overlay-layers"))
                return true;
            // Another suite's private home (its own workers' tokens live there).
            return path.startsWith(QStringLiteral("/tmp/vnt-test-")) && path.count(QLatin1Char('/')) == 2 && path != own_home;
        };
        for (const QString& root : {QStringLiteral("/dev"), QStringLiteral("/etc"), QStringLiteral("/run"), QStringLiteral("/tmp"),
                                    QStringLiteral("/var/tmp")}) {
            std::error_code ec;
            fs::recursive_directory_iterator it(QFile::encodeName(root).constData(), fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
                const QString path = QFile::decodeName(it->path().c_str());
                if (pruned(path)) {
                    it.disable_recursion_pending();
                    continue;
                }
                struct stat st {};
                if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
                if (uid == m_before_uid && m_before.contains(path)) continue;
                // The token the container mounts is its user's: a plain file right in a token folder.
                const QFileInfo fi(path);
                if (S_ISREG(st.st_mode) && fi.fileName() == QLatin1String("token") &&
                    canonical(fi.path() + QStringLiteral("/..")) == own_tokens)
                    continue;
                found << path;
                if (cap >= 0 && found.size() > cap) break;
            }
        }
        return found;
    }

    // Storage a crashed run left (its destructor never ran): every container in it is removed with it. The
    // folder names its process; a live process's folder is left alone.
    void sweep_abandoned() const {
        const QString mine = QStringLiteral("vnt-podman-%1-").arg(QCoreApplication::applicationPid());
        for (const QFileInfo& d : QDir(QDir::tempPath()).entryInfoList({QStringLiteral("vnt-podman-*")}, QDir::Dirs)) {
            const QString pid = d.fileName().section(QLatin1Char('-'), 2, 2);
            if (d.fileName().startsWith(mine) || pid.isEmpty() || QFileInfo::exists(QStringLiteral("/proc/") + pid)) continue;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("CONTAINERS_CONF"), d.filePath() + QStringLiteral("/containers.conf"));
            env.insert(QStringLiteral("CONTAINERS_STORAGE_CONF"), d.filePath() + QStringLiteral("/storage.conf"));
            for (const QStringList& args : {QStringList{"rm", "-a", "-f", "-t", "0"}, QStringList{"system", "reset", "-f"}}) {
                const vnt_test::Run r = vnt_test::run_process(m_program, args, vnt_test::ms(120000), {.env = env, .own_group = false});
                if (r.timed_out) vnt_test::warn_bound(r.words);
            }
            // The overlay driver mounts its folder onto itself; a run killed before its reset leaves that mount.
            unmount_below(d.filePath());
            QDir(d.filePath()).removeRecursively();
        }
    }

    static void unmount_below(const QString& folder) {
        QFile mounts(QStringLiteral("/proc/self/mounts"));
        if (!mounts.open(QIODevice::ReadOnly)) return;
        QStringList points;
        for (const QByteArray& line : mounts.readAll().split('\n')) {
            const QString point = QString::fromUtf8(line.split(' ').value(1)).replace(QStringLiteral("\\040"), QStringLiteral(" "));
            if (point.startsWith(folder + QLatin1Char('/'))) points << point;
        }
        // The deepest first.
        std::sort(points.begin(), points.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
        for (const QString& point : points) ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
    }

    static void write(const QString& path, const QByteArray& text) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text);
    }

    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/vnt-podman-%1-XXXXXX").arg(QCoreApplication::applicationPid())};
    QString m_program;
    QList<QByteArray> m_saved_env;
    QSet<QString> m_before;
    uid_t m_before_uid = uid_t(-1);
    bool m_env_set = false;
};

}  // namespace vnt_test
