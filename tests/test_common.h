#pragma once
// Shared main for every suite: a private HOME and XDG_CONFIG_HOME so no test touches a user's files.
#include <QApplication>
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
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_QUICK_BACKEND", "software", 0);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(temp_home(), ec);
    });
}

inline QString fixture(const QString& name) { return QStringLiteral(VNT_FIXTURES_DIR "/") + name; }

}  // namespace vnt_test

#define VNT_TEST_MAIN(TestClass)                        \
    int main(int argc, char** argv) {                   \
        vnt_test::prepare_env();                        \
        QApplication app(argc, argv);                   \
        TestClass tc;                                   \
        QTEST_SET_MAIN_SOURCE_PATH                      \
        return QTest::qExec(&tc, argc, argv);           \
    }
