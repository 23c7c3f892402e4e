/*
 * Brings the desktop application up: it finds the operating system, applies proxy settings,
 * chooses a dark or light palette, creates the main window and runs the event loop. The
 * application object collects file-open requests from its construction on, and the starter later
 * hands that list to the window. System detection has to come first, because the dark-mode probe
 * and the window icon both go by its flags. Probing, proxy and theme failures are reported and
 * answered with a default, so start-up goes on. A separate path fills the user's data folder from
 * a zip archive, where one bad member is reported and skipped but an unreadable archive raises an
 * error.
 */
#include "frame/app_launcher.h"

#include "base/shared.h"
#include "frame/main_frame.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/files.h"
#include "vantoracore/log.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QIcon>
#include <QMetaEnum>
#include <QProcess>
#include <QSettings>
#include <QStringDecoder>
#include <QSysInfo>
#include <cstdio>
#include <set>
#include <stdexcept>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#ifdef Q_OS_WIN
#include <QLibrary>
#include <windows.h>
#endif

using vantoracore::CoreError;
using vantoracore::ErrorKind;

namespace {

// The text is converted to the system's local encoding and written by byte count, so a percent
// sign in it has no special meaning. The flush brings the line out at once, even when stdout is a
// pipe that would otherwise hold it back.
void out_line(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void err_line(const QString& text) {
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Rethrows the exception now being handled to sort it by type, so it may be called only from
// inside a catch block. With no exception in flight, the bare throw would end the program through
// std::terminate.
QString error_text() {
    try {
        throw;
    } catch (const CoreError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QByteArray default_process_runner(const QString& program, const QStringList& args) {
    // Never a shell: the program and its arguments go to the system as they are.
    QDeadlineTimer deadline(AppStarter::PROBE_TIMEOUT_MS);
    // Starting and finishing share one deadline: whatever the start used up is no longer there for
    // the answer.
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(program, args, QIODevice::ReadOnly);
    if (!process.waitForStarted(int(deadline.remainingTime())))
        throw std::runtime_error((program + QStringLiteral(": ") + process.errorString()).toStdString());
    // The clamp to zero matters because QProcess takes a negative wait as "no limit", which would
    // let a hanging probe block start-up.
    if (!process.waitForFinished(int(qMax<qint64>(0, deadline.remainingTime())))) {
        // After the kill, up to half a second is allowed for the process to end, so that the
        // QProcess object is not normally destroyed while its process still runs.
        process.kill();
        process.waitForFinished(500);
        throw std::runtime_error(QStringLiteral("%1 gave no answer within %2 ms")
                                     .arg(program, QString::number(AppStarter::PROBE_TIMEOUT_MS))
                                     .toStdString());
    }
    // The exit code is not looked at: a program that ran but failed returns whatever it printed on
    // stdout, possibly nothing. Callers must treat empty output as a valid answer.
    return process.readAllStandardOutput();
}

QVariant default_registry_reader(const QString& key, const QString& value) {
#ifdef Q_OS_WIN
    QSettings settings(QStringLiteral("HKEY_CURRENT_USER\\") + key, QSettings::NativeFormat);
    // A missing value becomes an exception here; QSettings itself would return an invalid
    // QVariant, which the caller could not tell from a stored but odd value.
    if (!settings.contains(value)) throw std::runtime_error(QStringLiteral("%1 not found").arg(value).toStdString());
    return settings.value(value);
#else
    Q_UNUSED(key);
    Q_UNUSED(value);
    throw std::runtime_error("There is no Windows registry on this system");
#endif
}

// _detect_os() compares these names by prefix after lower-casing them, so a changed spelling here
// must be matched there.
QString default_system_name() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("Darwin");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    return QSysInfo::kernelType();
#endif
}

void set_windows_app_id() {
#ifdef Q_OS_WIN
    // Missing on old systems; any failure is of no consequence.
    using Fn = HRESULT(WINAPI*)(PCWSTR);
    // Looked up at run time rather than linked, so the program still starts where the function
    // does not exist; the lookup then gives null and the call is skipped.
    if (auto fn = reinterpret_cast<Fn>(QLibrary::resolve(QStringLiteral("shell32"),
                                                         "SetCurrentProcessExplicitAppUserModelID")))
        fn(L"vantora");
#endif
}

// ---- palettes

struct RoleColors {
    QPalette::ColorRole role;
    // The brace initialisers in the palette builders rely on this order. {ButtonText, white,
    // black, white} therefore means black for inactive windows and white for disabled controls.
    QColor active, inactive, disabled;
};

// Without a group argument, setColor() writes the colour to the active, inactive and disabled
// groups alike.
void set_all(QPalette& p, QPalette::ColorRole role, const QColor& c) { p.setColor(role, c); }
void set_groups(QPalette& p, const RoleColors& rc) {
    p.setColor(QPalette::Active, rc.role, rc.active);
    p.setColor(QPalette::Disabled, rc.role, rc.disabled);
    p.setColor(QPalette::Inactive, rc.role, rc.inactive);
    // Current is no stored group of its own but stands for the group the palette is set to, which
    // is Active in a new palette. This line then repeats the active colour.
    p.setColor(QPalette::Current, rc.role, rc.active);
}

QColor rgb(int r, int g, int b) { return QColor(r, g, b); }

// PlaceholderText is left out here on purpose of order: set_dark_theme() sets it on each call,
// after this builder has run.
void build_dark_palette(QPalette& p) {
    set_all(p, QPalette::WindowText, rgb(255, 255, 255));
    set_all(p, QPalette::Button, rgb(50, 50, 50));
    set_all(p, QPalette::Light, rgb(55, 55, 55));
    set_all(p, QPalette::Midlight, rgb(52, 52, 52));
    set_all(p, QPalette::Dark, rgb(191, 191, 191));
    set_all(p, QPalette::Mid, rgb(36, 36, 36));
    set_all(p, QPalette::Text, rgb(255, 255, 255));
    set_all(p, QPalette::BrightText, rgb(55, 55, 55));
    set_groups(p, {QPalette::ButtonText, rgb(255, 255, 255), rgb(0, 0, 0), rgb(255, 255, 255)});
    // Disabled input fields take 50, 50, 50, the same as Window below, so they blend into the page
    // while enabled ones stand out darker.
    set_groups(p, {QPalette::Base, rgb(23, 23, 23), rgb(23, 23, 23), rgb(50, 50, 50)});
    set_all(p, QPalette::Window, rgb(50, 50, 50));
    set_all(p, QPalette::Shadow, rgb(0, 0, 0));
    set_groups(p, {QPalette::Highlight, rgb(49, 79, 120), rgb(54, 54, 54), rgb(54, 54, 54)});
    set_all(p, QPalette::HighlightedText, rgb(255, 255, 255));
    set_groups(p, {QPalette::Link, rgb(53, 134, 255), rgb(48, 140, 198), rgb(48, 140, 198)});
    set_all(p, QPalette::LinkVisited, rgb(255, 0, 255));
    set_all(p, QPalette::AlternateBase, rgb(152, 152, 152));
    set_all(p, QPalette::ToolTipBase, rgb(255, 255, 255));
    set_all(p, QPalette::ToolTipText, rgb(0, 0, 0));
    set_all(p, QPalette::NoRole, rgb(0, 0, 0));
}

// Used only when no system palette was kept at start. Unlike the dark builder it sets
// PlaceholderText itself, since set_light_theme() adds nothing afterwards.
void build_light_palette(QPalette& p) {
    set_all(p, QPalette::WindowText, rgb(0, 0, 0));
    set_all(p, QPalette::Button, rgb(236, 236, 236));
    set_all(p, QPalette::Light, rgb(255, 255, 255));
    set_all(p, QPalette::Midlight, rgb(245, 245, 245));
    set_all(p, QPalette::Dark, rgb(191, 191, 191));
    set_all(p, QPalette::Mid, rgb(169, 169, 169));
    set_all(p, QPalette::Text, rgb(0, 0, 0));
    set_all(p, QPalette::BrightText, rgb(255, 255, 255));
    set_all(p, QPalette::ButtonText, rgb(0, 0, 0));
    set_groups(p, {QPalette::Base, rgb(255, 255, 255), rgb(255, 255, 255), rgb(236, 236, 236)});
    set_all(p, QPalette::Window, rgb(236, 236, 236));
    set_all(p, QPalette::Shadow, rgb(0, 0, 0));
    set_groups(p, {QPalette::Highlight, rgb(165, 205, 255), rgb(212, 212, 212), rgb(212, 212, 212)});
    set_all(p, QPalette::HighlightedText, rgb(0, 0, 0));
    set_groups(p, {QPalette::Link, rgb(9, 79, 209), rgb(0, 0, 255), rgb(0, 0, 255)});
    set_all(p, QPalette::LinkVisited, rgb(255, 0, 255));
    set_all(p, QPalette::AlternateBase, rgb(245, 245, 245));
    set_all(p, QPalette::ToolTipBase, rgb(255, 255, 255));
    set_all(p, QPalette::ToolTipText, rgb(0, 0, 0));
    set_all(p, QPalette::PlaceholderText, rgb(0, 0, 0));
    set_all(p, QPalette::NoRole, rgb(0, 0, 0));
}

const QString kDarkStyleSheet =
    QStringLiteral("QToolTip { color: #ffffff; background-color: rgb(53, 53, 53); border: 1px solid Gray; }");

// The members of a Qt enumeration in declaration order, each value once, without the named skips.
template <class E>
std::vector<std::pair<E, QString>> enum_members(std::initializer_list<const char*> skip) {
    std::vector<std::pair<E, QString>> out;
    std::set<int> seen;
    const QMetaEnum me = QMetaEnum::fromType<E>();
    for (int i = 0; i < me.keyCount(); ++i) {
        const QString key = QString::fromLatin1(me.key(i));
        bool skipped = false;
        for (const char* s : skip) skipped = skipped || key == QLatin1String(s);
        // The skip test comes first, so a skipped name does not claim its value in the set. For a
        // value with two names the first one declared wins: in QPalette::ColorGroup, Normal equals
        // Active and is dropped.
        if (skipped || !seen.insert(me.value(i)).second) continue;
        out.emplace_back(static_cast<E>(me.value(i)), key);
    }
    return out;
}

// ---- supporting files

const QString kArchiveName = QStringLiteral("supporting_files.zip");
// Only the first occurrence of this prefix is cut from a member's name, so the archive's top
// folder does not appear in the data folder.
const QString kTopFolder = QStringLiteral("supporting_files/");

// Compares text only, so both paths must already be absolute and cleaned. The added slash keeps
// siblings apart: "/home/u/vantora2" is not inside "/home/u/vantora". A folder that already ends
// in a slash, such as the root, gets no second one.
bool is_inside(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

// Extracts the member the archive is currently positioned on; the name passed in must belong to
// it. Unwanted entries return silently, and each failure is thrown for the caller to report.
void extract_member(QuaZip& zip, const QString& member, const QString& app_path) {
    if (member.contains(QLatin1String("__MACOSX"))) return;
    if (member.contains(QLatin1String(".DS_store"))) return;
    const QString filename = member.mid(member.lastIndexOf(QLatin1Char('/')) + 1);
    // Folder entries end in a slash and so have an empty file name. They need no work, as folders
    // are created when a file inside them is extracted.
    if (filename.isEmpty()) return;
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) throw std::runtime_error("Cannot read the member's entry");
    if (info.isSymbolicLink()) throw std::runtime_error("Symbolic links are not extracted");
    QString shortened_path = member;
    // "supporting_files/samples/a.csv" becomes "samples/a.csv"; a name without the prefix stays as
    // it is.
    if (const qsizetype at = shortened_path.indexOf(kTopFolder); at >= 0) shortened_path.remove(at, kTopFolder.size());

    // The target never leaves the data folder: no absolute names, no parent steps out, no symlinked way out.
    if (QDir::isAbsolutePath(shortened_path) || shortened_path.startsWith(QLatin1Char('/')) ||
        shortened_path.startsWith(QLatin1Char('\\')) || filename == QLatin1String("..") || filename == QLatin1String("."))
        throw std::runtime_error("The member's path leads outside the data folder");
    const qsizetype slash = shortened_path.lastIndexOf(QLatin1Char('/'));
    const QString folder_part = slash >= 0 ? shortened_path.left(slash) : QString();
    const QString base = QDir::cleanPath(QFileInfo(app_path).absoluteFilePath());
    // Cleaning resolves the parent steps before the check below. With base "/home/u/vantora", the
    // folder part "samples/../.." gives "/home/u", which is not inside the base, and the member is
    // refused.
    const QString target_dir = folder_part.isEmpty() ? base : QDir::cleanPath(base + QLatin1Char('/') + folder_part);
    const QString target = QDir::cleanPath(target_dir + QLatin1Char('/') + filename);
    if (!is_inside(target_dir, base) || !is_inside(target, base) || target == base)
        throw std::runtime_error("The member's path leads outside the data folder");

    // The folder has to exist before the next check, because canonicalFilePath() returns an empty
    // string for a path that does not exist.
    if (!QFileInfo::exists(target_dir) && !QDir().mkpath(target_dir))
        throw std::runtime_error(QStringLiteral("Cannot create folder %1").arg(target_dir).toStdString());
    // The check above works on text and cannot see that a folder on the way is a link to somewhere
    // else. Both sides are resolved, so a data folder that is itself a link still passes.
    const QString canonical_base = QFileInfo(base).canonicalFilePath();
    const QString canonical_dir = QFileInfo(target_dir).canonicalFilePath();
    if (canonical_base.isEmpty() || canonical_dir.isEmpty() || !is_inside(canonical_dir, canonical_base))
        throw std::runtime_error("The member's path leads outside the data folder");
    if (QFileInfo(target).isSymLink()) throw std::runtime_error("The target is a symbolic link");
    vantoracore::AtomicFile::check_target(target);  // written in place: a pipe would block it, a device take it

    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Cannot read the member (zip error %1)").arg(in.getZipError()).toStdString());
    // The target is opened, and thereby emptied, only after the member could be opened; a member
    // that cannot be read leaves an existing file as it was.
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        in.close();
        throw std::runtime_error(out.errorString().toStdString());
    }
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    QString failure;
    for (;;) {
        const qint64 n = in.read(chunk.data(), chunk.size());
        if (n < 0) {
            failure = QStringLiteral("Cannot read the member (zip error %1)").arg(in.getZipError());
            break;
        }
        if (n == 0) break;
        // A short write counts as a failure too, not just a negative result.
        if (out.write(chunk.constData(), n) != n) {
            failure = out.errorString();
            break;
        }
    }
    // Closing comes before the error checks: it flushes the last buffered bytes, so a full disk
    // may show only now, and it makes the zip library compare the member's checksum.
    out.close();
    in.close();
    // The first failure is kept, because later errors often only follow from it. A checksum
    // mismatch appears here, after all bytes were read without complaint.
    if (failure.isEmpty() && in.getZipError() != UNZ_OK)
        failure = QStringLiteral("The member is damaged (zip error %1)").arg(in.getZipError());
    if (failure.isEmpty() && out.error() != QFileDevice::NoError) failure = out.errorString();
    if (!failure.isEmpty()) throw std::runtime_error(failure.toStdString());
}

}  // namespace

// ---- application object

OpenFileEventList::OpenFileEventList(QCoreApplication* app) : QObject(app) {
    setObjectName(QStringLiteral("open_file_event_list"));
    // A filter on the application object sees the events of all objects in the main thread, hence
    // the check of the receiver in eventFilter().
    if (app) app->installEventFilter(this);
}

// Finds the list among the application's direct children; null when there is no application or it
// carries no such list.
OpenFileEventList* OpenFileEventList::of(QObject* app) {
    return app ? app->findChild<OpenFileEventList*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

bool OpenFileEventList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::FileOpen) {
        run_guarded([&] {
            auto* fe = static_cast<QFileOpenEvent*>(event);
            // A request may come with a URL only. One that is not a local file gives an empty path
            // and is ignored.
            const QString path = fe->file().isEmpty() ? fe->url().toLocalFile() : fe->file();
            if (!path.isEmpty()) open_file_event_list.append(path);
        });
    }
    // The event is only noted, never consumed, so normal handling goes on.
    return false;
}

// Must run before Qt WebEngine starts, which reads these variables then. The program name in the
// first argument is not searched.
void AppStarter::hand_sandbox_flag_to_web_engine(const QStringList& args) {
    const QString flag = QStringLiteral("--no-sandbox");
    if (!args.mid(1).contains(flag)) return;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QString flags = QString::fromLocal8Bit(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")).trimmed();
    // Flags already in the environment are kept: "--foo" becomes "--foo --no-sandbox", and a list
    // that already has the flag is not extended.
    if (!flags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(flag))
        flags = flags.isEmpty() ? flag : flags + QLatin1Char(' ') + flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.toLocal8Bit());
}

VantoraApplication::VantoraApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // Created together with the application, so that files the system asks to open before a window
    // exists are not lost. As a child it is deleted with the application.
    _open_files = new OpenFileEventList(this);
}

// Exceptions thrown by event handlers end here, since Qt does not support letting them pass
// through its event loop. The event then counts as not handled.
bool VantoraApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        report_uncaught_exception(std::current_exception());
        return false;
    }
}

QStringList& VantoraApplication::open_file_event_list() { return _open_files->open_file_event_list; }

// ---- AppStarter: seams

AppStarter::ProcessRunner& AppStarter::process_runner() {
    // The function returns a reference to one process-wide object, so assigning to it replaces the
    // runner for all later probes. The other three seams work the same way.
    static ProcessRunner fn = default_process_runner;
    return fn;
}

AppStarter::RegistryReader& AppStarter::registry_reader() {
    static RegistryReader fn = default_registry_reader;
    return fn;
}

std::function<QString()>& AppStarter::system_name() {
    static std::function<QString()> fn = default_system_name;
    return fn;
}

std::function<QString()>& AppStarter::lib_dir() {
    // The folder is asked for at the call, not when the seam is set up, because
    // applicationDirPath() needs an existing application object.
    static std::function<QString()> fn = [] { return QCoreApplication::applicationDirPath(); };
    return fn;
}

// ---- AppStarter: start-up

AppStarter::AppStarter(QApplication* vantora_app) : app(vantora_app) {
    // Until _detect_os() has run, no system is known: detect_dark_mode() answers light and the
    // icon falls back to the Windows one.
    is_windows = false;
    is_mac = false;
    is_linux = false;
}

AppStarter::~AppStarter() {
    // Children of the window may still reach the application object while they go.
    delete main_window.data();
}

void AppStarter::start() {
    _start_window();
    app->exec();
}

void AppStarter::_start_window() {
    // The style is set before _set_theme() reads the application palette, so the light palette
    // kept there is the one that goes with Fusion.
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setApplicationName(QStringLiteral("Vantora AI"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vantora AI"));
    _detect_os();
    _setup_proxy();
    // Both cached palettes are dropped, so the theme step captures or builds them anew.
    light_palette.reset();
    dark_palette.reset();
    const bool is_dark_mode = _set_theme();
    QStringList& open_file_requests = _open_file_requests();
    main_window = new MainWin(this, is_dark_mode, open_file_requests);
    // Only now is there a window to serve as parent for error dialogs. The hook may be absent.
    if (UncaughtExcHook* hook = qt_exception_hook()) hook->parent_window = main_window.data();
    QApplication::setWindowIcon(QIcon(_app_icon_path()));
    main_window->show();
    // Files named at start open in their worksheets at once, not behind the welcome page.
    main_window->open_initial_files_at_start();
    if (AppDef::TRACE_MEMORY) {
        // No in-process allocation tracer exists; the window's report says so at shutdown.
        out_line(QStringLiteral("Starting memory trace"));
    }
}

// Returns the live list, not a copy, so requests arriving later are appended to the same object.
// Without a holder the starter's own fallback list stands in.
QStringList& AppStarter::_open_file_requests() {
    try {
        if (OpenFileEventList* holder = OpenFileEventList::of(app)) return holder->open_file_event_list;
    } catch (...) {
        // Counts as absent.
    }
    return _no_open_file_requests;
}

QString AppStarter::_app_icon_path() const {
    if (is_mac) return QStringLiteral(":/rc/img/vantora_app.png");
    if (is_linux) return QStringLiteral(":/rc/img/vantora.png");
    return QStringLiteral(":/rc/img/vantora_app_win.png");
}

void AppStarter::_detect_os() {
    try {
        const QString name = system_name()().toLower();
        if (name.startsWith(QLatin1String("windows"))) {
            is_windows = true;
            set_windows_app_id();
        } else if (name.startsWith(QLatin1String("darwin"))) {
            is_mac = true;
        } else if (name.startsWith(QLatin1String("linux"))) {
            is_linux = true;
        } else {
            // Unknown systems count as Windows: "FreeBSD" ends here. Its registry probe then
            // throws, is reported, and gives the light theme.
            is_windows = true;
        }
    } catch (...) {
        out_line(QStringLiteral("Could not detect OS.  ") + error_text());
        // Reset as a group, so that exactly one flag is set after a failure.
        is_mac = false;
        is_linux = false;
        is_windows = true;
    }
}

// A proxy failure never stops the start. It goes to the log, and if logging fails as well, to
// stderr.
void AppStarter::_setup_proxy() {
    try {
        vantoracore::core_conf_glbl().apply_proxy_settings();
    } catch (...) {
        try {
            vantoracore::log_manager_glbl().get_logger().error(QStringLiteral("Proxy could not be configured"), true);
        } catch (...) {
            err_line(QStringLiteral("Cannot log error about proxy settings.."));
        }
    }
}

bool AppStarter::is_frozen() {
    // A packaged build sets this property on the application object.
    return QCoreApplication::instance() && QCoreApplication::instance()->property("frozen").toBool();
}

// ---- dark mode

bool AppStarter::_is_dark_mode_mac() {
    try {
        const QByteArray out =
            process_runner()(QStringLiteral("defaults"),
                             {QStringLiteral("read"), QStringLiteral("-g"), QStringLiteral("AppleInterfaceStyle")});
        // In light mode macOS normally has no such key: the command complains on stderr and stdout
        // stays empty, which reads as light without an exception.
        return out.startsWith("Dark");
    } catch (...) {
        out_line(QStringLiteral("Could not detect dark mode for MacOS.  ") + error_text());
        return false;
    }
}

bool AppStarter::_is_dark_mode_windows() {
    try {
        const QVariant data = registry_reader()(
            QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
            QStringLiteral("AppsUseLightTheme"));
        bool ok = false;
        // Text is trimmed and parsed as decimal, so both the number 0 and the string " 0 " mean
        // dark. Text that is no number raises below and ends as light.
        const qlonglong value = data.typeId() == QMetaType::QString ? data.toString().trimmed().toLongLong(&ok, 10)
                                                                    : data.toLongLong(&ok);
        if (!ok) throw std::runtime_error("AppsUseLightTheme is not a number");
        return value == 0;
    } catch (...) {
        out_line(QStringLiteral("Could not detect dark mode for Windows.  ") + error_text());
        return false;
    }
}

bool AppStarter::_is_dark_mode_linux() {
    try {
        const QByteArray out = process_runner()(
            QStringLiteral("gsettings"),
            {QStringLiteral("get"), QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("gtk-theme")});
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // decode() returns a lazy result; storing it in a QString does the conversion, so
        // hasError() is meaningful only after this line. The stateless mode also counts a sequence
        // cut off at the end as an error.
        QString text = decoder.decode(out);
        if (decoder.hasError()) throw std::runtime_error("The output of gsettings is not valid UTF-8");
        text = text.toLower().trimmed();
        // gsettings prints the name in quotes: 'Adwaita-dark' with a line break becomes
        // adwaita-dark after lower-casing, trimming and cutting one character from each end. An
        // empty pair of quotes gives an empty name, thus light.
        text = text.size() <= 2 ? QString() : text.mid(1, text.size() - 2);
        return text.contains(QLatin1String("dark"));
    } catch (...) {
        // A desktop without gsettings has no GNOME theme to follow: light.
        out_line(QStringLiteral("Could not detect dark mode for Linux.  ") + error_text());
        return false;
    }
}

bool AppStarter::detect_dark_mode() {
    try {
        if (is_windows) return _is_dark_mode_windows();
        if (is_mac) return _is_dark_mode_mac();
        if (is_linux) return _is_dark_mode_linux();
        return false;
    } catch (...) {
        out_line(QStringLiteral("Could not detect dark mode.  ") + error_text());
        return false;
    }
}

// In light mode the system's own palette is kept, so a later switch back from dark restores it
// rather than the built-in one. The result is the detected mode, even when applying the theme
// failed.
bool AppStarter::_set_theme() {
    const bool is_dark_mode = detect_dark_mode();
    try {
        if (is_dark_mode)
            set_dark_theme();
        else
            light_palette = QApplication::palette();
    } catch (...) {
        out_line(QStringLiteral("Could not set theme.  ") + error_text());
    }
    return is_dark_mode;
}

// Prints one line for a role whose groups share a colour and one line per group where they differ.
// Only red, green and blue are compared; a difference in alpha goes unnoticed.
void AppStarter::_print_palette() {
    const bool is_dark_mode = detect_dark_mode();
    const auto roles = enum_members<QPalette::ColorRole>({"NColorRoles"});
    const auto groups = enum_members<QPalette::ColorGroup>({"NColorGroups", "All"});
    for (const auto& [role, role_name] : roles) {
        std::optional<QColor> first_color;
        bool group_has_different_color = false;
        for (const auto& [group, group_name] : groups) {
            const QColor c = QApplication::palette().color(group, role);
            if (!first_color)
                first_color = c;
            else if (c.red() != first_color->red() || c.green() != first_color->green() || c.blue() != first_color->blue())
                group_has_different_color = true;
        }
        if (group_has_different_color) {
            for (const auto& [group, group_name] : groups) _print_palette(role, is_dark_mode, group);
        } else {
            _print_palette(role, is_dark_mode, std::nullopt);
        }
    }
}

// Writes a Python statement, for example self.dark_palette.setColor(QPalette.ColorRole.Window,
// QColor(50, 50, 50)). Without a group the colour is read from the palette's current group.
void AppStarter::_print_palette(QPalette::ColorRole plt, bool is_dark_mode, std::optional<QPalette::ColorGroup> group) {
    const QPalette palette = QApplication::palette();
    const QColor c = group ? palette.color(*group, plt) : palette.color(plt);
    const QString name = is_dark_mode ? QStringLiteral("dark_palette") : QStringLiteral("light_palette");
    const QString role_name = QString::fromLatin1(QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(plt));
    const QString rgb_text = QStringLiteral("%1, %2, %3").arg(QString::number(c.red()), QString::number(c.green()), QString::number(c.blue()));
    if (group) {
        const QString group_name = QString::fromLatin1(QMetaEnum::fromType<QPalette::ColorGroup>().valueToKey(*group));
        out_line(QStringLiteral("self.%1.setColor(QPalette.ColorGroup.%2, QPalette.ColorRole.%3, QColor(%4))  "
                                "# generated code - changes by color group!")
                     .arg(name, group_name, role_name, rgb_text));
    } else {
        out_line(QStringLiteral("self.%1.setColor(QPalette.ColorRole.%2, QColor(%3))  # generated code")
                     .arg(name, role_name, rgb_text));
    }
}

// ---- palettes

void AppStarter::set_dark_theme() {
    // Built on first use and then reused, so switching back and forth does not build it again.
    if (!dark_palette) {
        dark_palette = QPalette();
        build_dark_palette(*dark_palette);
    }
    dark_palette->setColor(QPalette::PlaceholderText, rgb(95, 95, 95));
    app->setStyleSheet(kDarkStyleSheet);
    QApplication::setPalette(*dark_palette);
}

void AppStarter::set_light_theme() {
    // Empty here only if the program started dark or the cached palette was never captured;
    // otherwise the system palette kept by _set_theme() is used.
    if (!light_palette) {
        light_palette = QPalette();
        build_light_palette(*light_palette);
    }
    QApplication::setPalette(*light_palette);
    // Removes the dark tooltip rule, which would otherwise override the light palette's tooltip
    // colours.
    app->setStyleSheet(QString());
}

// ---- user folders and supporting files

void AppStarter::verify_create_folders() {
    const QString app_path = QDir::homePath() + QStringLiteral("/vantora");
    const QFileInfo app_info(app_path);
    // A dangling link does not "exist" but is still a link; it is left alone instead of having a
    // folder created at its place.
    if (!app_info.exists() && !app_info.isSymLink() && !QDir().mkpath(app_path))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create folder %1").arg(app_path));
    const QString samples_path = app_path + QStringLiteral("/samples");
    const QFileInfo samples_info(samples_path);
    // The samples folder alone marks the archive as unpacked. If it is removed, the next call
    // extracts everything again and overwrites files of the same names.
    if (!samples_info.exists() && !samples_info.isSymLink()) unpack_supporting_files(app_path);
}

void AppStarter::unpack_supporting_files(const QString& app_path) {
    unpack_supporting_files(app_path, QDir(lib_dir()()).filePath(kArchiveName));
}

// A missing archive is only reported and the method returns normally, while one that exists but
// cannot be opened raises an error.
void AppStarter::unpack_supporting_files(const QString& app_path, const QString& supporting_files_path) {
    if (!QFileInfo::exists(supporting_files_path)) {
        err_line(QStringLiteral("Could not locate supporting_files.zip in library dir"));
        return;
    }
    QuaZip zip(supporting_files_path);
    if (!zip.open(QuaZip::mdUnzip))
        throw CoreError(ErrorKind::OSError,
                        QStringLiteral("%1 is not a readable zip archive (zip error %2)").arg(kArchiveName, QString::number(zip.getZipError())));
    struct Closer {
        QuaZip& z;
        // Closes the archive on every way out, including the exception after the loop.
        ~Closer() { z.close(); }
    } closer{zip};

    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString member = zip.getCurrentFileName();
        // The try block sits inside the loop, so one failing member costs only itself.
        try {
            if (zip.getZipError() != UNZ_OK) throw std::runtime_error("Cannot read the member's name");
            extract_member(zip, member, app_path);
        } catch (...) {
            err_line(QStringLiteral("Could not extract ") + member + QStringLiteral(" from supporting_files.zip. ") +
                     error_text());
        }
    }
    // goToNextFile() returns false both at the end of the list and on a read error. The error code
    // tells them apart: it is UNZ_OK after a normal end.
    if (zip.getZipError() != UNZ_OK)
        throw CoreError(ErrorKind::OSError,
                        QStringLiteral("The list of %1 cannot be read (zip error %2)").arg(kArchiveName, QString::number(zip.getZipError())));
}
