#pragma once
// Start-up: the application object, the theme of the operating system, the user folders and the sample
// files, and the main window. The launcher (main.cpp) drives it:
//   AppStarter::verify_create_folders(); AppStarter starter(&app); starter.start();
//   starter.main_window->run_shutdown_cleanup_tasks();
#include "base/uncaught.h"

#include <QApplication>
#include <QByteArray>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

class MainWin;

// The paths of the file-open requests the operating system sends to the application object (macOS
// double-click, for instance), collected from the moment the object exists. It is a child of the application
// object; the main window keeps a reference to its list, so later requests reach the window too.
class OpenFileEventList : public QObject {
    Q_OBJECT
public:
    explicit OpenFileEventList(QCoreApplication* app);
    QStringList open_file_event_list;

    // The holder attached to app, or none.
    static OpenFileEventList* of(QObject* app);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// The launcher's application object: carries the open-file list and is the hook's last line of defence for
// anything that escapes an event handler.
class VantoraApplication : public QApplication {
    Q_OBJECT
public:
    VantoraApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
    QStringList& open_file_event_list();

private:
    OpenFileEventList* _open_files = nullptr;
};

class AppStarter {
public:
    // Runs program with args and returns its standard output. Throws when the program cannot be started,
    // cannot be read, or has not ended after the time-out (PROBE_TIMEOUT_MS); an exit status is no failure.
    using ProcessRunner = std::function<QByteArray(const QString& program, const QStringList& args)>;
    // Reads one registry value under HKEY_CURRENT_USER; throws when it is missing or unreadable.
    using RegistryReader = std::function<QVariant(const QString& key, const QString& value)>;

    static constexpr int PROBE_TIMEOUT_MS = 2000;
    // Test seams: the process runner of the macOS and Linux probes, the registry reader of the Windows probe,
    // the platform's name ("Windows", "Darwin", "Linux", ...) and the folder that holds supporting_files.zip
    // (the folder of vantora-app). An empty function restores the default.
    static ProcessRunner& process_runner();
    static RegistryReader& registry_reader();
    static std::function<QString()>& system_name();
    static std::function<QString()>& lib_dir();

    explicit AppStarter(QApplication* vantora_app);
    ~AppStarter();  // releases the window, which must go before the application object
    AppStarter(const AppStarter&) = delete;
    AppStarter& operator=(const AppStarter&) = delete;

    QApplication* app = nullptr;
    bool is_windows = false;
    bool is_mac = false;
    bool is_linux = false;
    std::optional<QPalette> light_palette;
    std::optional<QPalette> dark_palette;
    QPointer<MainWin> main_window;

    // Style, names, OS, proxy, theme, window, hook parent, icon, show, then the event loop until it ends.
    void start();
    // Steps of start up to showing the window, without the event loop (start = this + exec).
    void _start_window();

    void _detect_os();
    static void _setup_proxy();

    static bool _is_dark_mode_mac();
    static bool _is_dark_mode_windows();
    static bool _is_dark_mode_linux();
    bool detect_dark_mode();
    bool _set_theme();
    // Prints the application palette as palette-setting lines; the overload prints one line.
    void _print_palette();
    void _print_palette(QPalette::ColorRole plt, bool is_dark_mode,
                        std::optional<QPalette::ColorGroup> group = std::nullopt);

    void set_dark_theme();
    void set_light_theme();

    // The icon start() gives the application for the detected system.
    QString _app_icon_path() const;
    // The list start() hands to the window: the application object's own list when it carries one.
    QStringList& _open_file_requests();

    static bool is_frozen();

    // Before the application object: a --no-sandbox among the arguments goes to the web engine's own
    // environment (QTWEBENGINE_DISABLE_SANDBOX and QTWEBENGINE_CHROMIUM_FLAGS), which its helper processes
    // read; the argument alone does not reach them, and Chromium ends the whole process as root without it.
    static void hand_sandbox_flag_to_web_engine(const QStringList& args);

    // The data folder (~/vantora) and, when its samples folder is missing, the sample files unpacked into it.
    static void verify_create_folders();
    // Unpacks supporting_files.zip from lib_dir() into app_path. Throws when the archive cannot be read.
    static void unpack_supporting_files(const QString& app_path);
    // The same from a given archive.
    static void unpack_supporting_files(const QString& app_path, const QString& supporting_files_path);

private:
    QStringList _no_open_file_requests;
};
