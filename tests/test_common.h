#pragma once
// Shared main for every suite: a private HOME and XDG_CONFIG_HOME so no test touches a user's files.
#include "test_bounds.h"
#include "test_time.h"
#include "vantoracore/log.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace vnt_test {

inline std::string& temp_home() {
    static std::string path;
    return path;
}

inline void prepare_env() {
    char tmpl[] = "/tmp/vnt-test-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    if (!dir) std::abort();
    temp_home() = dir;
    const std::string home = temp_home() + "/home";
    const std::string xdg = temp_home() + "/home/.config";
    std::filesystem::create_directories(xdg);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    ::unsetenv("VNT_HOME");
    // Suites never reach the user's own keyring: only a run that made its own session bus (tests/with_keyring.sh)
    // keeps it.
    if (!::getenv("VNT_TEST_SESSION_BUS")) ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string runtime = temp_home() + "/run";
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(temp_home(), ec);
    });
}

// What the application logged since a mark, read back from the suite's own log file.
class LogCapture {
public:
    QString path;
    qint64 mark_pos = 0;

    void start(const QString& log_path, bool debug = false) {
        path = log_path;
        vantoracore::log_manager_glbl().configure(path, debug);
        mark();
    }
    void mark() {
        vantoracore::log_manager_glbl().flush();
        mark_pos = QFileInfo(path).size();
    }
    QString since_mark() const {
        vantoracore::log_manager_glbl().flush();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(mark_pos);
        return QString::fromUtf8(f.readAll());
    }
};

inline QString fixture(const QString& name) { return QStringLiteral(VNT_FIXTURES_DIR "/") + name; }

}  // namespace vnt_test

#define VNT_TEST_MAIN(TestClass)                        \
    int main(int argc, char** argv) {                   \
        vnt_test::prepare_env();                        \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts); \
        QApplication app(argc, argv);                   \
        TestClass tc;                                   \
        QTEST_SET_MAIN_SOURCE_PATH                      \
        return QTest::qExec(&tc, argc, argv);           \
    }
