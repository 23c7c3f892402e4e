// Start-up: OS detection, theme probes, palettes, the uncaught-error hook, user folders and sample files.
#include "answer_next.h"
#include "special_files.h"
#include "test_common.h"

#include "base/asset_bundle.h"
#include "base/uncaught.h"
#include "frame/app_launcher.h"
#include "frame/main_frame.h"
#include "frame/tab_kinds.h"

#include "vantoracore/conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/log.h"

#include <QAction>
#include <QDirIterator>
#include <QFileOpenEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QStyle>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QThread>
#include <QElapsedTimer>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantoracore;

namespace {

// Everything written to one file descriptor (1 = stdout, 2 = stderr) while it lives.
class FdCapture {
public:
    // Both stdio streams are flushed before the descriptor is swapped, so text buffered earlier
    // still goes to the old target and does not show up in the capture. The old target is kept as
    // a duplicate descriptor for restore().
    explicit FdCapture(int fd) : m_fd(fd) {
        m_file.open();
        std::fflush(stdout);
        std::fflush(stderr);
        m_saved = ::dup(fd);
        ::dup2(m_file.handle(), fd);
    }
    // After text() this does nothing, because restore() has already run. It matters when a failed
    // check leaves the test early and text() was not reached.
    ~FdCapture() { restore(); }
    // Ends the capture before reading, so later output goes to the real descriptor again. The seek
    // is needed because the duplicated descriptor shares its file offset with m_file, and the
    // captured writes have moved that offset to the end. A second call reads the same text again.
    QString text() {
        restore();
        m_file.seek(0);
        return QString::fromLocal8Bit(m_file.readAll());
    }

private:
    // The flush must come before the descriptor is put back: text still held in a stdio buffer
    // would otherwise reach the real output and be absent from the capture.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_saved, m_fd);
        ::close(m_saved);
        m_saved = -1;
    }
    int m_fd;
    // Doubles as the "capture is running" mark: a negative value makes restore() return at once,
    // so the descriptor is put back one time at most.
    int m_saved = -1;
    QTemporaryFile m_file;
};

// Restores a seam when the test ends, whatever happens.
template <class T>
class SeamGuard {
public:
    // Copies the value the seam has at this moment, so a guard has to be made before the test
    // installs its fake. Made afterwards, it would save the fake and put that back.
    explicit SeamGuard(T& seam) : m_seam(seam), m_saved(seam) {}
    ~SeamGuard() { m_seam = m_saved; }

private:
    // Held by reference, so the object behind the seam has to outlive the guard. The tests pass
    // the references that the static AppStarter accessors return.
    T& m_seam;
    T m_saved;
};

struct RunnerCall {
    QString program;
    QStringList args;
};

// A fake process runner: answers with `out`, or throws `error` when it is set.
AppStarter::ProcessRunner fake_runner(QByteArray out, QString error, QList<RunnerCall>* calls = nullptr) {
    // The answer and the error text are captured by value, but `calls` is a bare pointer: the list
    // has to live as long as the runner may be called.
    return [out, error, calls](const QString& program, const QStringList& args) {
        // Recorded before the throw, so a probe whose program fails is still counted as one call.
        if (calls) calls->append({program, args});
        if (!error.isEmpty()) throw std::runtime_error(error.toStdString());
        return out;
    };
}

QMessageBox* visible_box() { return vnt_test::visible_top<QMessageBox>(); }

// Answers the next box that becomes visible with `answer`; retries until one shows.
void answer_next_box(std::function<void(QMessageBox*)> answer) { vnt_test::answer_next<QMessageBox>(std::move(answer)); }

// One call of the hook's box function, kept for checks after the fact. `parent` is there to be
// compared, not to be used as a widget.
struct BoxCall {
    QWidget* parent;
    QString err_msg;
    QString details;
    bool on_gui_thread;
};

using Rgb = std::tuple<int, int, int>;
// Drops alpha, so two colours that differ in transparency alone compare as equal.
Rgb rgb_of(const QColor& c) { return {c.red(), c.green(), c.blue()}; }

// Expected colours of one role. There is no column for the Current group, as palette_mismatches()
// checks it against the Active one.
struct PaletteRow {
    QPalette::ColorRole role;
    Rgb active, inactive, disabled;
};

// The palette expected after set_dark_theme(). Most rows hold one colour for all three groups.
// Those that differ are ButtonText (black when inactive), Base (the window's 50 grey when
// disabled), Highlight and Link. print_palette() relies on ButtonText being such a row and on
// WindowText, Light and NoRole being uniform, so a change here may need a change there.
const QList<PaletteRow>& dark_table() {
    static const QList<PaletteRow> rows = {
        {QPalette::WindowText, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::Button, {50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
        {QPalette::Light, {55, 55, 55}, {55, 55, 55}, {55, 55, 55}},
        {QPalette::Midlight, {52, 52, 52}, {52, 52, 52}, {52, 52, 52}},
        {QPalette::Dark, {191, 191, 191}, {191, 191, 191}, {191, 191, 191}},
        {QPalette::Mid, {36, 36, 36}, {36, 36, 36}, {36, 36, 36}},
        {QPalette::Text, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::BrightText, {55, 55, 55}, {55, 55, 55}, {55, 55, 55}},
        {QPalette::ButtonText, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}},
        {QPalette::Base, {23, 23, 23}, {23, 23, 23}, {50, 50, 50}},
        {QPalette::Window, {50, 50, 50}, {50, 50, 50}, {50, 50, 50}},
        {QPalette::Shadow, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::Highlight, {49, 79, 120}, {54, 54, 54}, {54, 54, 54}},
        {QPalette::HighlightedText, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::Link, {53, 134, 255}, {48, 140, 198}, {48, 140, 198}},
        {QPalette::LinkVisited, {255, 0, 255}, {255, 0, 255}, {255, 0, 255}},
        {QPalette::AlternateBase, {152, 152, 152}, {152, 152, 152}, {152, 152, 152}},
        {QPalette::NoRole, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::ToolTipBase, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::ToolTipText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::PlaceholderText, {95, 95, 95}, {95, 95, 95}, {95, 95, 95}},
    };
    return rows;
}

// The palette expected when the application started dark and is then switched to light. An
// application that started light gets its own start-up palette back instead, so this table does
// not apply to it.
const QList<PaletteRow>& light_table() {
    static const QList<PaletteRow> rows = {
        {QPalette::WindowText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::Button, {236, 236, 236}, {236, 236, 236}, {236, 236, 236}},
        {QPalette::Light, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::Midlight, {245, 245, 245}, {245, 245, 245}, {245, 245, 245}},
        {QPalette::Dark, {191, 191, 191}, {191, 191, 191}, {191, 191, 191}},
        {QPalette::Mid, {169, 169, 169}, {169, 169, 169}, {169, 169, 169}},
        {QPalette::Text, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::BrightText, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::ButtonText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::Base, {255, 255, 255}, {255, 255, 255}, {236, 236, 236}},
        {QPalette::Window, {236, 236, 236}, {236, 236, 236}, {236, 236, 236}},
        {QPalette::Shadow, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::Highlight, {165, 205, 255}, {212, 212, 212}, {212, 212, 212}},
        {QPalette::HighlightedText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::Link, {9, 79, 209}, {0, 0, 255}, {0, 0, 255}},
        {QPalette::LinkVisited, {255, 0, 255}, {255, 0, 255}, {255, 0, 255}},
        {QPalette::AlternateBase, {245, 245, 245}, {245, 245, 245}, {245, 245, 245}},
        {QPalette::NoRole, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::ToolTipBase, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
        {QPalette::ToolTipText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
        {QPalette::PlaceholderText, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
    };
    return rows;
}

// Every role of the table, in every group (Current reads as Active), as the application has it now.
QStringList palette_mismatches(const QList<PaletteRow>& table) {
    // Mismatches are gathered instead of stopping at the first, so that comparing with an empty
    // list shows all wrong colours in one run. If Base in the Disabled group read 23 grey, the
    // entry would be "role 9 group 1: (23, 23, 23)", with the numbers of Qt's own enums.
    QStringList out;
    const QPalette p = QApplication::palette();
    for (const PaletteRow& row : table) {
        const QList<std::pair<QPalette::ColorGroup, Rgb>> groups = {{QPalette::Active, row.active},
                                                                    {QPalette::Inactive, row.inactive},
                                                                    {QPalette::Disabled, row.disabled},
                                                                    {QPalette::Current, row.active}};
        for (const auto& [group, want] : groups) {
            const Rgb got = rgb_of(p.color(group, row.role));
            if (got != want)
                out << QStringLiteral("role %1 group %2: (%3, %4, %5)")
                           .arg(int(row.role))
                           .arg(int(group))
                           .arg(std::get<0>(got))
                           .arg(std::get<1>(got))
                           .arg(std::get<2>(got));
        }
    }
    return out;
}

// Compared as a whole string, so a change in spacing or in colour notation in the application's
// sheet has to be repeated here.
const QString kDarkSheet =
    QStringLiteral("QToolTip { color: #ffffff; background-color: rgb(53, 53, 53); border: 1px solid Gray; }");

// A worker thread for the hook tests. An exception must not leave QThread::run(), so the body runs
// inside run_guarded(), which hands the error to the installed hook while still on the worker
// thread.
class ThrowingThread : public QThread {
public:
    // Has to be set before start(), because run() calls it without a check, and the new thread may
    // read it at once.
    std::function<void()> body;
    void run() override {
        run_guarded([this] { body(); });
    }
};

// Thrown to test an error without what(). It sits in the unnamed namespace, and so its expected
// type name in message_texts_data() starts with "(anonymous namespace)::".
struct NotAStdError {};

}  // namespace

// Qt Test runs the private slots in turn and feeds a slot with the rows of its "_data" partner.
// Much of what is tested is state of the whole process: the palette, the style sheet, HOME and the
// replaceable functions of AppStarter. initTestCase() records the starting values, cleanup() puts
// them back after a test, and SeamGuard covers the functions that single tests replace.
class TestAppLauncher : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // One log file serves the whole run. Its text grows from test to test, which is why tests
    // search for a message of their own or compare counts taken before and after.
    QString m_log_path;
    // This and the next two members are the process-wide values as they were before the first
    // test; cleanup() writes them back.
    QPalette m_saved_palette;
    QByteArray m_saved_home;
    std::function<QString()> m_saved_lib_dir;

    // The flush is needed because the file is read through a separate handle, which cannot see
    // records the log manager still holds in memory. A log that cannot be opened reads as empty
    // text, so a `contains` check on it fails.
    QString log_text() {
        log_manager_glbl().flush();
        QFile f(m_log_path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A fresh home for the folder tests; the archive (when given) copied in as lib_dir/supporting_files.zip.
    struct FolderEnv {
        // Removes its whole tree when the FolderEnv goes, so a test has to keep the returned
        // pointer until its last check. Home and library folder both lie below it, which lets a
        // test search the surroundings of home for stray files.
        QTemporaryDir root;
        QString home() const { return root.filePath(QStringLiteral("home")); }
        // The folder that verify_create_folders() is expected to create and fill below HOME.
        QString app_path() const { return home() + QStringLiteral("/vantora"); }
        QString lib() const { return root.filePath(QStringLiteral("lib")); }
        // Takes a path relative to app_path(). The "<missing>" answer keeps a file that cannot be
        // opened apart from one that exists but is empty.
        QString read(const QString& rel) const {
            QFile f(app_path() + QLatin1Char('/') + rel);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
        }
    };
    // Creates home and the library folder but not app_path(), so a test that needs the data folder
    // beforehand has to make it. An empty fixture name leaves the library folder without an
    // archive. HOME and the library folder function stay redirected until cleanup().
    std::unique_ptr<FolderEnv> folder_env(const QString& archive_fixture) {
        auto env = std::make_unique<FolderEnv>();
        QDir().mkpath(env->home());
        QDir().mkpath(env->lib());
        if (!archive_fixture.isEmpty())
            QFile::copy(vnt_test::fixture(archive_fixture), env->lib() + QStringLiteral("/supporting_files.zip"));
        ::setenv("HOME", env->home().toLocal8Bit().constData(), 1);
        // The path is captured by value, so the function stays valid even after the FolderEnv
        // itself has been destroyed.
        AppStarter::lib_dir() = [lib = env->lib()] { return lib; };
        return env;
    }

    // Empty parts are dropped, so the newline at the end of the output adds no extra entry:
    // "a\nb\n" gives two lines, and no output gives an empty list.
    QStringList lines_of(const QString& text) { return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private Q_SLOTS:
    void initTestCase() {
        // A failure in initTestCase() makes Qt Test skip the other tests, which is wanted here:
        // without the folder there is no log file to check.
        QVERIFY(m_dir.isValid());
        m_log_path = m_dir.filePath(QStringLiteral("vantora.log"));
        log_manager_glbl().configure(m_log_path, false);
        // Registers the compiled-in resources, so that the ":/rc/img/..." paths used by the icon
        // checks can be found.
        qInitResources();
        register_tab_kinds();  // as main() does before the window
        // These copies have to be taken before any test has run, since cleanup() treats them as
        // the original state.
        m_saved_palette = QApplication::palette();
        m_saved_home = qgetenv("HOME");
        m_saved_lib_dir = AppStarter::lib_dir();
    }

    // Runs after each test function, and after each data row, even when a check failed. A failed
    // QCOMPARE returns from the test at once, so restoring at the end of the test body would be
    // skipped in just that case.
    void cleanup() {
        QApplication::setPalette(m_saved_palette);
        qApp->setStyleSheet(QString());
        qputenv("HOME", m_saved_home);
        AppStarter::lib_dir() = m_saved_lib_dir;
    }

    // ---- OS detection

    void detect_os_data() {
        QTest::addColumn<QString>("system");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<bool>("mac");
        QTest::addColumn<bool>("linux");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("printed");
        // Shared by three rows, because an unknown or unreadable system name is handled as Windows
        // and so gets the Windows icon as well.
        const QString win = QStringLiteral(":/rc/img/vantora_app_win.png");
        QTest::newRow("Windows") << "Windows" << true << false << false << win << "";
        QTest::newRow("Darwin") << "Darwin" << false << true << false << ":/rc/img/vantora_app.png" << "";
        QTest::newRow("Linux") << "Linux" << false << false << true << ":/rc/img/vantora.png" << "";
        // A name that is neither Darwin nor Linux falls back to Windows without any message.
        QTest::newRow("other system") << "FreeBSD" << true << false << false << win << "";
        // The name is matched without regard to case.
        QTest::newRow("upper-case name") << "LINUX" << false << false << true << ":/rc/img/vantora.png" << "";
        // "<throw>" is not a system name but a mark that tells detect_os() to let the name
        // function throw. The result is the Windows fallback plus one printed line, which ends in
        // the text of the exception.
        QTest::newRow("unreadable name") << "<throw>" << true << false << false << win
                                         << "Could not detect OS.  no uname\n";
    }
    void detect_os() {
        QFETCH(QString, system);
        QFETCH(bool, windows);
        QFETCH(bool, mac);
        QFETCH(bool, linux);
        QFETCH(QString, icon);
        QFETCH(QString, printed);
        // The guard's type is deduced from the seam, and it has to stand before the assignment
        // below so that it saves the real function.
        SeamGuard guard(AppStarter::system_name());
        AppStarter::system_name() = [system]() -> QString {
            if (system == QLatin1String("<throw>")) throw std::runtime_error("no uname");
            return system;
        };
        AppStarter starter(qApp);
        // Construction alone detects nothing. The flags stay false until _detect_os() runs, a
        // state that detect_dispatch() also depends on.
        QVERIFY(!starter.is_windows && !starter.is_mac && !starter.is_linux);
        FdCapture out(1);
        starter._detect_os();
        // Reading the text ends the capture, so the failure messages of the checks below reach the
        // real stdout.
        QCOMPARE(out.text(), printed);
        QCOMPARE(starter.is_windows, windows);
        QCOMPARE(starter.is_mac, mac);
        QCOMPARE(starter.is_linux, linux);
        // Exactly one flag is set, whichever way detection went. The row values alone would not
        // guard against a new row with two flags.
        QCOMPARE(int(starter.is_windows) + int(starter.is_mac) + int(starter.is_linux), 1);
        QCOMPARE(starter._app_icon_path(), icon);
        // A QIcon made from a path that does not exist is still an object but yields a null
        // pixmap, so rendering it is what proves that the resource is there.
        QVERIFY(!QIcon(icon).pixmap(16, 16).isNull());
    }

    // ---- dark-mode probes

    void linux_probe_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("printed");
        // gsettings prints the theme name in single quotes with a newline after it, so both have
        // to be dealt with before the end of the name can be tested.
        QTest::newRow("quoted Adwaita-dark") << QByteArray("'Adwaita-dark'\n") << "" << true << "";
        QTest::newRow("light theme") << QByteArray("'Adwaita'\n") << "" << false << "";
        // The "-dark" ending counts in any case.
        QTest::newRow("upper case") << QByteArray("'YARU-DARK'\n") << "" << true << "";
        // The word "dark" alone is not enough to count as a dark theme; the rows that do count
        // have it after a hyphen.
        QTest::newRow("bare dark") << QByteArray("dark\n") << "" << false << "";
        QTest::newRow("empty") << QByteArray() << "" << false << "";
        // Bytes that cannot be decoded are reported as an error and give light, instead of being
        // matched in a repaired form. The output contains "dark", yet the answer is false.
        QTest::newRow("invalid UTF-8") << QByteArray("'dark\xff\xfe'") << "" << false
                                       << "Could not detect dark mode for Linux.  The output of gsettings is not valid UTF-8\n";
        // When the runner throws, the probe answers light and prints the exception's text after
        // its own prefix, so a failed probe does not stop the start.
        QTest::newRow("missing program") << QByteArray() << "execve: No such file or directory" << false
                                         << "Could not detect dark mode for Linux.  execve: No such file or directory\n";
        QTest::newRow("time-out") << QByteArray() << "gsettings gave no answer within 2000 ms" << false
                                  << "Could not detect dark mode for Linux.  gsettings gave no answer within 2000 ms\n";
    }
    void linux_probe() {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        QFETCH(bool, dark);
        QFETCH(QString, printed);
        SeamGuard guard(AppStarter::process_runner());
        QList<RunnerCall> calls;
        AppStarter::process_runner() = fake_runner(output, error, &calls);
        // Opened after the fake is installed and read right after the probe, so that the text
        // holds what the probe itself printed.
        FdCapture out(1);
        QCOMPARE(AppStarter::_is_dark_mode_linux(), dark);
        QCOMPARE(out.text(), printed);
        // One run even when the program failed: the probe does not try again.
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].program, QStringLiteral("gsettings"));
        // The arguments arrive as three separate strings, in this order.
        QCOMPARE(calls[0].args, (QStringList{"get", "org.gnome.desktop.interface", "gtk-theme"}));
    }

    void mac_probe_data() {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("printed");
        // The output has to be the exact word "Dark", with a newline allowed after it. The rows
        // below show that a lower-case word or a space in front does not count.
        QTest::newRow("Dark") << QByteArray("Dark\n") << "" << true << "";
        // Empty output means light and is no error, so nothing is printed.
        QTest::newRow("empty") << QByteArray() << "" << false << "";
        QTest::newRow("lower-case dark") << QByteArray("dark\n") << "" << false << "";
        QTest::newRow("leading space") << QByteArray(" Dark\n") << "" << false << "";
        QTest::newRow("cannot start") << QByteArray() << "no defaults" << false
                                      << "Could not detect dark mode for MacOS.  no defaults\n";
    }
    void mac_probe() {
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        QFETCH(bool, dark);
        QFETCH(QString, printed);
        SeamGuard guard(AppStarter::process_runner());
        QList<RunnerCall> calls;
        AppStarter::process_runner() = fake_runner(output, error, &calls);
        FdCapture out(1);
        QCOMPARE(AppStarter::_is_dark_mode_mac(), dark);
        QCOMPARE(out.text(), printed);
        QCOMPARE(calls.size(), 1);
        // Never through a shell: the program and its three arguments.
        QCOMPARE(calls[0].program, QStringLiteral("defaults"));
        QCOMPARE(calls[0].args, (QStringList{"read", "-g", "AppleInterfaceStyle"}));
    }

    void windows_probe_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("printed");
        // Zero means dark, as the value tells whether apps use the light theme. Any other number
        // in these rows means light.
        QTest::newRow("0") << QVariant(0) << true << "";
        QTest::newRow("1") << QVariant(1) << false << "";
        QTest::newRow("2") << QVariant(2) << false << "";
        // The value is converted to a number first, so the text "0" counts like the integer 0,
        // while a text that is no number is reported and gives light.
        QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << true << "";
        QTest::newRow("not a number") << QVariant(QStringLiteral("light")) << false
                                      << "Could not detect dark mode for Windows.  AppsUseLightTheme is not a number\n";
        // An invalid QVariant stands for a value that does not exist; the fake reader in
        // windows_probe() turns it into an exception.
        QTest::newRow("missing value") << QVariant() << false
                                       << "Could not detect dark mode for Windows.  AppsUseLightTheme not found\n";
    }
    void windows_probe() {
        QFETCH(QVariant, value);
        QFETCH(bool, dark);
        QFETCH(QString, printed);
        SeamGuard guard(AppStarter::registry_reader());
        QStringList asked;
        AppStarter::registry_reader() = [value, &asked](const QString& key, const QString& name) {
            // Appends two entries per call, so the comparison with a list of two at the end also
            // proves that the registry was read exactly once.
            asked << key << name;
            if (!value.isValid()) throw std::runtime_error("AppsUseLightTheme not found");
            return value;
        };
        FdCapture out(1);
        QCOMPARE(AppStarter::_is_dark_mode_windows(), dark);
        QCOMPARE(out.text(), printed);
        QCOMPARE(asked, (QStringList{"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                     "AppsUseLightTheme"}));
    }

    void detect_dispatch() {
        SeamGuard guard(AppStarter::process_runner());
        QList<RunnerCall> calls;
        // The dark answer is chosen so that a true result can come from the Linux probe alone. The
        // registry function is not replaced, so the Windows branch further down runs against the
        // real one.
        AppStarter::process_runner() = fake_runner("'adwaita-dark'\n", {}, &calls);
        AppStarter starter(qApp);
        {
            // Before OS detection: false, nothing runs, nothing printed.
            FdCapture out(1);
            QCOMPARE(starter.detect_dark_mode(), false);
            QCOMPARE(out.text(), QString());
            QCOMPARE(calls.size(), 0);
        }
        // The flag is set by hand, which keeps the test independent of _detect_os() and of the
        // system it runs on.
        starter.is_linux = true;
        QCOMPARE(starter.detect_dark_mode(), true);
        QCOMPARE(calls.size(), 1);
        // The first flag set wins: Windows before Linux. There is no registry here.
        starter.is_windows = true;
        FdCapture out(1);
        QCOMPARE(starter.detect_dark_mode(), false);
        QCOMPARE(out.text(), QStringLiteral("Could not detect dark mode for Windows.  There is no Windows registry on this system\n"));
        // Still the one call from before: a Windows probe that fails does not fall through to the
        // Linux probe, although is_linux is set too.
        QCOMPARE(calls.size(), 1);
    }

    void real_runner_data() {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QString>("error");
        // printf adds the single quotes from its format string, so the output has the same shape
        // as an answer from gsettings.
        QTest::newRow("answers") << "printf" << QStringList{"'%s'", "Yaru-dark"} << QByteArray("'Yaru-dark'") << "";
        // A shell would expand "$(echo x)" and split at the semicolon. Getting the text back
        // unchanged proves that the arguments reach the program directly.
        QTest::newRow("arguments are not a shell line")
            << "printf" << QStringList{"%s", "$(echo x); y"} << QByteArray("$(echo x); y") << "";
        // The error column holds just a part of the expected message, because real_runner() tests
        // with contains(); the rest of the wording may vary.
        QTest::newRow("missing program") << "vnt-no-such-program" << QStringList{} << QByteArray() << "vnt-no-such-program: execvp: No such file";
        // The child would run for 10 s, well past the 2000 ms the runner is willing to wait.
        QTest::newRow("time-out") << "sleep" << QStringList{"10"} << QByteArray() << "gave no answer within 2000 ms";
    }
    // Runs the real process runner with ordinary command-line programs. An empty error column
    // means the call has to return, and a filled one means it has to throw; the first check in
    // each branch catches the wrong outcome.
    void real_runner() {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, output);
        QFETCH(QString, error);
        QElapsedTimer timer;
        timer.start();
        try {
            const QByteArray got = AppStarter::process_runner()(program, args);
            QVERIFY2(error.isEmpty(), "expected a failure");
            QCOMPARE(got, output);
        } catch (const std::exception& e) {
            QVERIFY2(!error.isEmpty(), e.what());
            QVERIFY2(QString::fromUtf8(e.what()).contains(error), e.what());
        }
        // The bound lies between the runner's 2000 ms limit and the 10 s of the sleeping child, so
        // it fails if the runner reports the time-out but still waits for the child to end.
        QVERIFY(timer.elapsed() < vnt_test::ms(5000));
    }

    // ---- theme choice and palettes

    void set_theme_light_keeps_palette() {
        SeamGuard guard(AppStarter::process_runner());
        AppStarter::process_runner() = fake_runner("'Adwaita'\n", {});
        QPalette start = QApplication::palette();
        // A window colour that is in neither table, so finding it later proves that the palette
        // came from the start-up copy.
        start.setColor(QPalette::Window, QColor(1, 2, 3));
        QApplication::setPalette(start);
        AppStarter starter(qApp);
        starter.is_linux = true;
        // The return value tells whether the dark theme was chosen.
        QCOMPARE(starter._set_theme(), false);
        // On a light start the current palette is stored as the light one, and the dark palette is
        // not built until it is asked for.
        QVERIFY(starter.light_palette.has_value());
        QVERIFY(!starter.dark_palette.has_value());
        QCOMPARE(rgb_of(starter.light_palette->color(QPalette::Window)), Rgb(1, 2, 3));
        QCOMPARE(rgb_of(QApplication::palette().color(QPalette::Window)), Rgb(1, 2, 3));
        // The light theme carries no style sheet; the tool-tip rules belong to the dark one.
        QCOMPARE(qApp->styleSheet(), QString());

        // Light start, then dark, then light: the start-up copy comes back, not the light table.
        starter.set_dark_theme();
        QCOMPARE(palette_mismatches(dark_table()), QStringList());
        QCOMPARE(qApp->styleSheet(), kDarkSheet);
        // Both the palette and the sheet have to change back: dark tool-tip rules left behind
        // would be laid over the light palette.
        starter.set_light_theme();
        QCOMPARE(rgb_of(QApplication::palette().color(QPalette::Window)), Rgb(1, 2, 3));
        QCOMPARE(qApp->styleSheet(), QString());
    }

    void set_theme_dark_applies_dark_table() {
        SeamGuard guard(AppStarter::process_runner());
        AppStarter::process_runner() = fake_runner("'Adwaita-dark'\n", {});
        AppStarter starter(qApp);
        starter.is_linux = true;
        QCOMPARE(starter._set_theme(), true);
        // The start-up palette is not kept as the light one here, since it belongs to a dark
        // desktop. That is why set_light_theme() below has to build the light table.
        QVERIFY(!starter.light_palette.has_value());
        QCOMPARE(palette_mismatches(dark_table()), QStringList());
        QCOMPARE(qApp->styleSheet(), kDarkSheet);

        // Started dark, then light: the light table is built, placeholder black, sheet cleared.
        starter.set_light_theme();
        QCOMPARE(palette_mismatches(light_table()), QStringList());
        QCOMPARE(qApp->styleSheet(), QString());
        // Dark again: the palette built first is applied again.
        starter.set_dark_theme();
        QCOMPARE(palette_mismatches(dark_table()), QStringList());
        QCOMPARE(qApp->styleSheet(), kDarkSheet);
    }

    void dark_palette_built_once() {
        AppStarter starter(qApp);
        // The first call builds and stores the palette, which is what makes the dereferences below
        // valid.
        starter.set_dark_theme();
        // A later call re-applies the stored palette: a change to it shows, except the placeholder, set each time.
        starter.dark_palette->setColor(QPalette::WindowText, QColor(7, 8, 9));
        // setColor() without a group changes all groups, so looking at one group further down is
        // enough. This near-black has to be replaced by 95 grey on the next call, while the
        // changed WindowText stays.
        starter.dark_palette->setColor(QPalette::PlaceholderText, QColor(1, 1, 1));
        starter.set_dark_theme();
        QCOMPARE(rgb_of(QApplication::palette().color(QPalette::Active, QPalette::WindowText)), Rgb(7, 8, 9));
        QCOMPARE(rgb_of(QApplication::palette().color(QPalette::Disabled, QPalette::PlaceholderText)), Rgb(95, 95, 95));
        QCOMPARE(qApp->styleSheet(), kDarkSheet);
    }

    void print_palette() {
        SeamGuard guard(AppStarter::process_runner());
        AppStarter::process_runner() = fake_runner("'Adwaita-dark'\n", {});
        AppStarter starter(qApp);
        starter.is_linux = true;
        starter.set_dark_theme();
        // A copy of the application's palette is changed and then set again, because
        // _print_palette() reports the colours the application has at that moment.
        QPalette p = QApplication::palette();
        // Differs from Active in alpha only: still one line.
        QColor translucent(55, 55, 55);
        // RGB stays at (55, 55, 55) and alpha alone changes, so Light would split into one line
        // per group if alpha took part in the comparison.
        translucent.setAlpha(100);
        p.setColor(QPalette::Disabled, QPalette::Light, translucent);
        QApplication::setPalette(p);
        FdCapture out(1);
        starter._print_palette();
        // Reading the text also puts stdout back, which the second capture below needs: it then
        // saves the real stdout and not the first capture's file.
        const QStringList lines = lines_of(out.text());
        // The output is meant to be pasted as code, so a line of any other form is an error.
        for (const QString& line : lines) QVERIFY2(line.startsWith(QStringLiteral("self.dark_palette.setColor(")), qPrintable(line));
        // A role with the same colour in all groups is printed on one line without naming a group.
        QVERIFY(lines.contains(
            QStringLiteral("self.dark_palette.setColor(QPalette.ColorRole.WindowText, QColor(255, 255, 255))  # generated code")));
        QVERIFY(lines.contains(QStringLiteral("self.dark_palette.setColor(QPalette.ColorRole.Light, QColor(55, 55, 55))  # generated code")));
        QVERIFY(lines.contains(QStringLiteral("self.dark_palette.setColor(QPalette.ColorRole.NoRole, QColor(0, 0, 0))  # generated code")));
        const QString tail = QStringLiteral("))  # generated code - changes by color group!");
        // ButtonText is black when inactive and white otherwise, so it gets one line per group,
        // each with the "changes by color group" note. The comparison also fixes the order:
        // Active, Disabled, Inactive, Current.
        const QStringList button_text = lines.filter(QStringLiteral("ColorRole.ButtonText,"));
        QCOMPARE(button_text,
                 (QStringList{"self.dark_palette.setColor(QPalette.ColorGroup.Active, QPalette.ColorRole.ButtonText, QColor(255, 255, 255" + tail,
                              "self.dark_palette.setColor(QPalette.ColorGroup.Disabled, QPalette.ColorRole.ButtonText, QColor(255, 255, 255" + tail,
                              "self.dark_palette.setColor(QPalette.ColorGroup.Inactive, QPalette.ColorRole.ButtonText, QColor(0, 0, 0" + tail,
                              "self.dark_palette.setColor(QPalette.ColorGroup.Current, QPalette.ColorRole.ButtonText, QColor(255, 255, 255" + tail}));
        // NColorRoles is the end mark of Qt's enum and not a role, so the loop over the roles has
        // to stop before it.
        QVERIFY(lines.filter(QStringLiteral("NColorRoles")).isEmpty());
        // Under a light appearance the name changes.
        AppStarter::process_runner() = fake_runner("'Adwaita'\n", {});
        FdCapture out2(1);
        // Limits the output to one role in one group. The printed name follows the probe, now
        // light, while the colour is still read from the dark palette in use: Base in the Disabled
        // group is (50, 50, 50) in dark_table().
        starter._print_palette(QPalette::Base, false, QPalette::Disabled);
        QCOMPARE(out2.text(),
                 QStringLiteral("self.light_palette.setColor(QPalette.ColorGroup.Disabled, QPalette.ColorRole.Base, QColor(50, 50, 50") + tail + "\n");
    }

    // ---- open-file requests

    void open_file_requests() {
        {
            AppStarter starter(qApp);
            // Without a holder on the application the starter still returns a list that can be
            // used, an empty one, and it does not create a holder to do so.
            QStringList& none = starter._open_file_requests();
            QVERIFY(none.isEmpty());
            QVERIFY(!OpenFileEventList::of(qApp));
        }
        // Put in place before the starter exists, so that a file-open request arriving during
        // early start-up is kept until the starter asks for the list.
        auto* holder = new OpenFileEventList(qApp);
        QFileOpenEvent early(QStringLiteral("/tmp/early.csv"));
        QCoreApplication::sendEvent(qApp, &early);
        AppStarter starter(qApp);
        QStringList& list = starter._open_file_requests();
        QCOMPARE(&list, &holder->open_file_event_list);  // the list itself, not a copy
        QCOMPARE(list, QStringList{"/tmp/early.csv"});
        // Built from a URL, while the first event was built from a path. Both have to end up in
        // the list as plain local paths.
        QFileOpenEvent later(QUrl::fromLocalFile(QStringLiteral("/tmp/later.csv")));
        QCoreApplication::sendEvent(qApp, &later);
        QCOMPARE(list, (QStringList{"/tmp/early.csv", "/tmp/later.csv"}));
        // The holder is a child of the application and would otherwise stay for the rest of the
        // run, where OpenFileEventList::of() would find it in later tests.
        delete holder;
    }

    // ---- start-up up to the shown window

    void start_window() {
        SeamGuard g1(AppStarter::system_name());
        SeamGuard g2(AppStarter::process_runner());
        AppStarter::system_name() = [] { return QStringLiteral("Linux"); };
        AppStarter::process_runner() = fake_runner("'Adwaita'\n", {});
        // Has to exist before _start_window(), which gives the hook the new window as the parent
        // for its boxes.
        UncaughtExcHook hook;
        auto* holder = new OpenFileEventList(qApp);
        // cleanup() does not restore the widget style, so the test remembers the name and sets it
        // again at the end.
        const QString style_before = qApp->style()->objectName();
        // A QPointer turns null when its object is destroyed, so it can be asked about the window
        // after the starter has gone.
        QPointer<MainWin> win;
        {
            AppStarter starter(qApp);
            FdCapture out(1);
            starter._start_window();
            // Nothing is printed but the offscreen platform's own note on a window's size limits.
            QStringList printed = out.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            printed.removeIf([](const QString& l) { return l.contains(QStringLiteral("does not support propagateSizeHints")); });
            QCOMPARE(printed, QStringList());
            QVERIFY(starter.main_window);
            QVERIFY(starter.main_window->isVisible());
            QCOMPARE(hook.parent_window.data(), static_cast<QWidget*>(starter.main_window.data()));
            QCOMPARE(QString::fromLatin1(qApp->style()->metaObject()->className()), QStringLiteral("QFusionStyle"));
            QCOMPARE(QApplication::applicationName(), QStringLiteral("Vantora AI"));
            QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Vantora AI"));
            QVERIFY(starter.is_linux && !starter.is_windows && !starter.is_mac);
            // The faked desktop is light, so the start-up palette is stored, and neither the dark
            // palette nor its style sheet comes into being.
            QVERIFY(!starter.dark_palette.has_value());
            QVERIFY(starter.light_palette.has_value());
            QCOMPARE(qApp->styleSheet(), QString());
            // QIcon has no equality operator, so both icons are rendered at the same size and
            // their pixels compared.
            QCOMPARE(QApplication::windowIcon().pixmap(32, 32).toImage(),
                     QIcon(QStringLiteral(":/rc/img/vantora.png")).pixmap(32, 32).toImage());
            win = starter.main_window;
        }
        QVERIFY(win.isNull());  // the starter releases the window
        delete holder;
        if (!style_before.isEmpty()) QApplication::setStyle(style_before);
    }

    // ---- uncaught-error hook

    void message_texts_data() {
        // Selects a branch of the switch in message_texts(), which throws the real error there;
        // the row carries a number and the expected text.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("std error") << 0 << "std::runtime_error: disk full";
        // The colon and the space stay even when the error has no text.
        QTest::newRow("empty text") << 1 << "std::runtime_error: ";
        // A CoreError shows the name of its kind in place of its C++ type.
        QTest::newRow("core error") << 2 << "KeyError: no column x";
        // What does not derive from std::exception has no text to offer, so the message is the
        // type name alone, followed by the colon and the space.
        QTest::newRow("not a std exception") << 3 << "(anonymous namespace)::NotAStdError: ";
        QTest::newRow("int") << 4 << "int: ";
    }
    void message_texts() {
        QFETCH(int, kind);
        QFETCH(QString, message);
        std::exception_ptr ex;
        try {
            switch (kind) {
            case 0: throw std::runtime_error("disk full");
            case 1: throw std::runtime_error("");
            case 2: throw CoreError(ErrorKind::KeyError, QStringLiteral("no column x"));
            case 3: throw NotAStdError{};
            default: throw 42;
            }
        } catch (...) {
            // The exception_ptr keeps the error alive after the handler has ended, so it can be
            // formatted outside of it.
            ex = std::current_exception();
        }
        QCOMPARE(UncaughtExcHook::error_message(ex), message);
        const QString trace = UncaughtExcHook::format_traceback(ex);
        // Just the first line and the last are fixed. What stands between them can include
        // backtrace frames, which differ between builds.
        QVERIFY2(trace.startsWith(QStringLiteral("Traceback (most recent call last):\n")), qPrintable(trace));
        QVERIFY2(trace.endsWith(message + QLatin1Char('\n')), qPrintable(trace));
    }

    void nested_cause_comes_first() {
        std::exception_ptr ex;
        try {
            try {
                throw std::runtime_error("inner");
            } catch (...) {
                // The thrown object is of a library type that combines logic_error with the stored
                // inner error. Its type name is not fixed, so the checks below look for ": outer"
                // without a type in front.
                std::throw_with_nested(std::logic_error("outer"));
            }
        } catch (...) {
            ex = std::current_exception();
        }
        const QString trace = UncaughtExcHook::format_traceback(ex);
        // The inner error is the cause and is printed before the outer one, so the last line of
        // the trace names the error that was caught last.
        QVERIFY(trace.indexOf(QStringLiteral("std::runtime_error: inner")) < trace.indexOf(QStringLiteral(": outer")));
        QVERIFY(trace.endsWith(QStringLiteral(": outer\n")));
    }

    void menu_slot_error_is_logged_and_boxed_on_window() {
        UncaughtExcHook hook;
        // Constructing a hook installs it as the current one.
        QCOMPARE(qt_exception_hook(), &hook);
        QMainWindow win;
        QMenu* file = win.menuBar()->addMenu(QStringLiteral("File"));
        QAction* boom = file->addAction(QStringLiteral("Boom"));
        int later = 0;
        QAction* fine = file->addAction(QStringLiteral("Fine"));
        // The slot guards itself with run_guarded(), so the exception is caught before it could
        // pass through Qt's signal code.
        connect(boom, &QAction::triggered, &win, [] { run_guarded([] { throw std::runtime_error("menu boom"); }); });
        connect(fine, &QAction::triggered, &win, [&] { run_guarded([&] { ++later; }); });
        win.show();
        hook.parent_window = &win;

        // Copied out while the box is open, since it may no longer exist by the time the checks
        // run.
        QString text, details, title;
        QObject* parent = nullptr;
        // Has to be arranged before the trigger: the box blocks inside trigger(), so nothing after
        // that line would get to close it.
        answer_next_box([&](QMessageBox* box) {
            text = box->text();
            details = box->detailedText();
            title = box->windowTitle();
            parent = box->parent();
            box->done(QMessageBox::Ok);
        });
        boom->trigger();  // returns once the box is closed
        QCOMPARE(title, QStringLiteral("Error"));
        QCOMPARE(text, QStringLiteral("An error occurred:\n\nstd::runtime_error: menu boom"));
        QVERIFY2(details.endsWith(QStringLiteral("std::runtime_error: menu boom\n")), qPrintable(details));
        // The thread line belongs to errors from worker threads, and this one was raised on the
        // GUI thread.
        QVERIFY(!details.contains(QStringLiteral("Exception occurred in thread")));
        QCOMPARE(parent, &win);
        const QString log = log_text();
        QVERIFY(log.contains(QStringLiteral("Error occurred.")));
        QVERIFY(log.contains(QStringLiteral("menu boom")));
        // The application goes on.
        fine->trigger();
        QCOMPARE(later, 1);
    }

    void thread_error_is_boxed_on_gui_thread() {
        UncaughtExcHook hook;
        QList<BoxCall> boxes;
        // Takes the place of the real dialog, so nothing blocks. It notes the thread it runs on,
        // which is the point of this test.
        hook.styled_box = [&](QWidget* parent, const QString& msg, const QString& details) {
            boxes.append({parent, msg, details, QThread::currentThread() == qApp->thread()});
        };
        QWidget window;
        hook.parent_window = &window;
        ThrowingThread job;
        // The name is looked for in the last part of the details, where the failing thread is
        // described.
        job.setObjectName(QStringLiteral("probe_job"));
        job.body = [] { throw CoreError(ErrorKind::KeyError, QStringLiteral("thread boom")); };
        job.start();
        // wait() blocks without running the event loop, so a box queued by the worker cannot have
        // been shown when it returns. Had the worker waited for its box, the two threads would
        // block each other and this check would fail at the time limit.
        QVERIFY(job.wait(vnt_test::ms(5000)));
        QCOMPARE(boxes.size(), 0);  // queued: the thread did not wait for the box
        // Polls while running the event loop, which is what delivers the queued call.
        QTRY_COMPARE(boxes.size(), 1);
        QVERIFY(boxes[0].on_gui_thread);
        QCOMPARE(boxes[0].parent, &window);
        QCOMPARE(boxes[0].err_msg, QStringLiteral("KeyError: thread boom"));
        // The details are the traceback, ending in the message and a newline, then an empty line,
        // and then this line about the thread. The leading newline is part of the search text, so
        // left(at) still ends in "KeyError: thread boom\n".
        const QString line = QStringLiteral("\nException occurred in thread: ");
        const qsizetype at = boxes[0].details.lastIndexOf(line);
        // A result of -1 would mean that the line is absent, and 0 that no traceback stands before
        // it.
        QVERIFY2(at > 0, qPrintable(boxes[0].details));
        QVERIFY(boxes[0].details.startsWith(QStringLiteral("Traceback (most recent call last):\n")));
        QVERIFY(boxes[0].details.left(at).endsWith(QStringLiteral("KeyError: thread boom\n")));
        QVERIFY(boxes[0].details.mid(at + line.size()).contains(QStringLiteral("probe_job")));
        QTRY_VERIFY(log_text().contains(QStringLiteral("KeyError: thread boom")));
        // The backtrace's frames are the log's record alone, never the box's details.
        QVERIFY2(!boxes[0].details.contains(QStringLiteral("  at ")), qPrintable(boxes[0].details));
        // An equal error is raised and formatted here to learn whether backtrace frames are
        // available at all. The log is required to contain frames only if this trace has some.
        std::exception_ptr same;
        try {
            throw CoreError(ErrorKind::KeyError, QStringLiteral("thread boom"));
        } catch (...) {
            same = std::current_exception();
        }
        if (UncaughtExcHook::format_traceback(same).contains(QStringLiteral("  at ")))
            QVERIFY2(log_text().contains(QStringLiteral("  at ")), qPrintable(log_text()));
    }

    void two_errors_two_boxes() {
        UncaughtExcHook hook;
        QList<BoxCall> boxes;
        hook.styled_box = [&](QWidget* parent, const QString& msg, const QString& details) {
            // The last field is filled with a constant, not measured; this test does not look at
            // it.
            boxes.append({parent, msg, details, true});
        };
        run_guarded([] { throw std::runtime_error("first"); });
        run_guarded([] { throw std::logic_error("second"); });
        // No event loop has run since the errors, so on the GUI thread the box function is called
        // directly and not queued.
        QCOMPARE(boxes.size(), 2);
        QCOMPARE(boxes[0].err_msg, QStringLiteral("std::runtime_error: first"));
        QCOMPARE(boxes[1].err_msg, QStringLiteral("std::logic_error: second"));
        QCOMPARE(boxes[0].parent, nullptr);  // no window yet: no parent
    }

    void failing_box_falls_back_to_plain_box() {
        UncaughtExcHook hook;
        QWidget window;
        hook.parent_window = &window;
        // The box function itself fails, so the hook has to show the first error in some other way
        // and not lose it behind the second one.
        hook.styled_box = [](QWidget*, const QString&, const QString&) { throw std::runtime_error("styled failed"); };
        QString text, details, title;
        // The starting values of the icon and the parent differ from the expected ones, so the
        // checks fail if the answer function did not run.
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QObject* parent = &window;
        answer_next_box([&](QMessageBox* box) {
            text = box->text();
            details = box->detailedText();
            title = box->windowTitle();
            icon = box->icon();
            parent = box->parent();
            box->done(QMessageBox::Ok);
        });
        FdCapture err(2);
        run_guarded([] { throw std::runtime_error("original"); });
        // (The log mirrors its errors to stderr too.)
        QCOMPARE(lines_of(err.text()).filter(QStringLiteral("while displaying")),
                 QStringList{"Error occurred while displaying previous error. styled failed"});
        // The fallback box shows the bare message, without the "An error occurred" lead of the
        // normal box, and its details belong to the original error rather than to the failed
        // dialog.
        QCOMPARE(text, QStringLiteral("std::runtime_error: original"));
        QVERIFY(details.endsWith(QStringLiteral("std::runtime_error: original\n")));
        QCOMPARE(icon, QMessageBox::Warning);
        QCOMPARE(parent, nullptr);
        QVERIFY(title.isEmpty() || title == QApplication::applicationDisplayName() || title == QApplication::applicationName());
    }

    void without_hook_only_logged() {
        {
            // Lives for this block alone: its destructor has to uninstall it, which the check for
            // a null hook confirms.
            UncaughtExcHook hook;
        }
        QCOMPARE(qt_exception_hook(), nullptr);
        run_guarded([] { throw std::runtime_error("unhooked boom"); });  // no box would be answered: must not block
        QVERIFY(log_text().contains(QStringLiteral("unhooked boom")));
    }

    void terminate_logs_before_abort() {
        UncaughtExcHook hook;
        // Empties all output buffers before the fork. Otherwise the child would hold a copy of the
        // unwritten text, which could then appear twice.
        std::fflush(nullptr);
        // std::terminate() ends the process, so it is called in a child while the parent goes on
        // and examines the result.
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The child's error output is discarded, so its expected last message does not clutter
            // the test's output.
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            try {
                throw std::runtime_error("fatal boom");
            } catch (...) {
                // Called from inside the handler, so the exception is still the current one and
                // the terminate handler can read its text.
                std::terminate();
            }
        }
        // The parent alone gets here, since the child does not return from std::terminate().
        QVERIFY(pid > 0);
        int status = 0;
        QCOMPARE(::waitpid(pid, &status, 0), pid);
        QVERIFY(WIFSIGNALED(status));
        // Logging must not swallow the termination: the child still has to die from SIGABRT.
        QCOMPARE(WTERMSIG(status), SIGABRT);
        // The flush in log_text() concerns the parent's log manager. Finding the text therefore
        // proves that the child wrote its record to the file before it aborted.
        const QString log = log_text();
        QVERIFY(log.contains(QStringLiteral("fatal boom")));
    }

    // ---- proxy

    void proxy_setup() {
        FdCapture err(2);
        // The log keeps messages from the whole run, so what counts is the change in the number
        // and not the number itself.
        const qsizetype before = log_text().count(QStringLiteral("Proxy could not be configured"));
        AppStarter::_setup_proxy();  // no proxy configured: nothing to report
        QCOMPARE(log_text().count(QStringLiteral("Proxy could not be configured")), before);
        QCOMPARE(err.text(), QString());
    }

    void configured_proxy_is_applied_and_bypassed_for_loopback() {
        // This is the configuration of the whole process, so the values set here are taken out
        // again at the end of the test.
        CoreConf& conf = core_conf_glbl();
        conf.set_network__proxy_host(QStringLiteral("proxy.example.invalid"));
        conf.set_network__proxy_port(QStringLiteral("3128"));
        const qsizetype before = log_text().count(QStringLiteral("Proxy could not be configured"));
        AppStarter::_setup_proxy();
        QCOMPARE(log_text().count(QStringLiteral("Proxy could not be configured")), before);
        const auto proxy_of = [](const char* url) {
            // Asks Qt which proxy it would use for the address, so what is checked is the effect
            // on real requests and not the stored setting. value(0) also copes with an empty
            // answer.
            return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QString::fromLatin1(url)))).value(0);
        };
        const QNetworkProxy remote = proxy_of("https://example.org/a");
        QCOMPARE(remote.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(remote.hostName(), QStringLiteral("proxy.example.invalid"));
        QCOMPARE(remote.port(), quint16(3128));
        // The bypass covers the IPv4 address, the host name and the IPv6 address, on different
        // ports and for WebSocket addresses too.
        for (const char* url : {"http://127.0.0.1:5000/", "http://localhost:8888/x", "ws://[::1]:7700/"})
            QCOMPARE(proxy_of(url).type(), QNetworkProxy::NoProxy);
        // Only container CLI children see the proxy; this process's environment is left alone.
        const QProcessEnvironment child = CoreConf::container_cli_environment(QProcessEnvironment::systemEnvironment());
        QCOMPARE(child.value(QStringLiteral("https_proxy")), QStringLiteral("http://proxy.example.invalid:3128"));
        QVERIFY(child.value(QStringLiteral("no_proxy")).contains(QStringLiteral("127.0.0.1")));
        QVERIFY(qEnvironmentVariableIsEmpty("https_proxy"));

        // A bad port is refused and reported; the proxy applied before stays.
        conf.set_network__proxy_port(QStringLiteral("31x8"));
        try {
            // Called directly, the refusal is a CoreError. _setup_proxy(), called further down
            // with the same settings, turns it into one log entry so that the start can go on.
            conf.apply_proxy_settings();
            QFAIL("a bad port was accepted");
        } catch (const CoreError& e) {
            QCOMPARE(e.kind(), ErrorKind::ValueError);
        }
        AppStarter::_setup_proxy();
        QCOMPARE(log_text().count(QStringLiteral("Proxy could not be configured")), before + 1);

        // An empty port means no proxy.
        conf.set_network__proxy_port(QString());
        // The proxy applied earlier has to be removed as well; skipping the set-up would leave it
        // active.
        AppStarter::_setup_proxy();
        QCOMPARE(proxy_of("https://example.org/a").type(), QNetworkProxy::NoProxy);
        // Starts from an empty environment, so a proxy variable in it could not have come from the
        // system.
        QVERIFY(!CoreConf::container_cli_environment(QProcessEnvironment()).contains(QStringLiteral("https_proxy")));
        conf.set_network__proxy_host(std::nullopt);
        conf.set_network__proxy_port(std::nullopt);
    }

    // ---- user folders and supporting files

    void unpack_layout_and_filters() {
        auto env = folder_env(QStringLiteral("launcher_supporting_files.zip"));
        // The data folder exists, but it has no "samples" folder, and the latter is what decides
        // about unpacking.
        QDir().mkpath(env->app_path());
        QFile old(env->app_path() + QStringLiteral("/readme.txt"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Longer than the new content on purpose: if the file were overwritten without being cut
        // first, the tail of this text would remain after "top readme\n".
        old.write("old content that is longer than the new one");
        old.close();
        FdCapture err(2);
        AppStarter::verify_create_folders();
        QCOMPARE(err.text(), QString());
        // The archive's own top folder, "supporting_files/", is removed on unpacking, so
        // "supporting_files/samples/..." lands in "samples/..." below the data folder.
        QCOMPARE(env->read(QStringLiteral("samples/data/boston.csv")), QStringLiteral("rooms,value\n6.5,24.0\n5.9,19.5\n"));
        QCOMPARE(env->read(QStringLiteral("readme.txt")), QStringLiteral("top readme\n"));
        // A member that is not under that top folder keeps its path as it is.
        QCOMPARE(env->read(QStringLiteral("other/plain.txt")), QStringLiteral("no top folder\n"));
        QCOMPARE(env->read(QStringLiteral("x/inner.txt")), QStringLiteral("inner\n"));
        // The two names differ in the case of one letter. The filter skips the spelling
        // ".DS_store" exactly, so ".DS_Store" is unpacked as an ordinary file.
        QCOMPARE(env->read(QStringLiteral("samples/.DS_Store")), QStringLiteral("finder upper"));
        QCOMPARE(env->read(QStringLiteral("samples/.DS_store")), QStringLiteral("<missing>"));
        // When the archive holds a name twice, the later member replaces the earlier one.
        QCOMPARE(env->read(QStringLiteral("samples/dup.txt")), QStringLiteral("second"));
        // Searches all of home, hidden entries included, so a "__MACOSX" entry is found at
        // whatever depth it was written.
        QDirIterator it(env->home(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) QVERIFY2(!it.next().contains(QStringLiteral("__MACOSX")), qPrintable(it.filePath()));
    }

    void existing_samples_folder_suppresses_unpacking() {
        auto env = folder_env(QStringLiteral("launcher_supporting_files.zip"));
        // An empty folder is enough: its existence is what counts, so samples a user has deleted
        // do not come back.
        QDir().mkpath(env->app_path() + QStringLiteral("/samples"));
        FdCapture err(2);
        AppStarter::verify_create_folders();
        QCOMPARE(err.text(), QString());
        // Nothing else was unpacked either, not even the readme at the top level.
        QCOMPARE(QDir(env->app_path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"samples"});
        QVERIFY(QDir(env->app_path() + QStringLiteral("/samples")).isEmpty());
    }

    void missing_archive() {
        auto env = folder_env(QString());
        FdCapture err(2);
        AppStarter::verify_create_folders();
        QCOMPARE(err.text(), QStringLiteral("Could not locate supporting_files.zip in library dir\n"));
        // The data folder is created even when there is no archive to fill it from.
        QVERIFY(QFileInfo(env->app_path()).isDir());
        QVERIFY(!QFileInfo::exists(env->app_path() + QStringLiteral("/samples")));
    }

    void hostile_members_stay_inside() {
        auto env = folder_env(QStringLiteral("launcher_hostile.zip"));
        FdCapture err(2);
        AppStarter::verify_create_folders();
        // One line per refused member, in the order of the archive. Refusals do not stop the
        // unpacking.
        const QStringList lines = lines_of(err.text());
        // Without the top folder, the last name climbs three levels from "samples/data", which is
        // two levels deep, and so ends one level above the data folder. The first climbs two
        // levels above it. The others are an absolute path and a link.
        const QStringList members = {"supporting_files/../../escape.txt", "/abs/evil.txt", "supporting_files/samples/link",
                                     "supporting_files/samples/data/../../../escape2.txt"};
        // Has to come before the loop: it returns on a difference, so lines[i] below stays within
        // the list.
        QCOMPARE(lines.size(), members.size());
        for (int i = 0; i < members.size(); ++i)
            QVERIFY2(lines[i].startsWith(QStringLiteral("Could not extract ") + members[i] + QStringLiteral(" from supporting_files.zip. ")),
                     qPrintable(lines[i]));
        QCOMPARE(env->read(QStringLiteral("samples/ok.txt")), QStringLiteral("fine\n"));
        QVERIFY(!QFileInfo::exists(env->app_path() + QStringLiteral("/samples/link")));
        // Starts at the temporary root and not at home, because two levels above the data folder
        // is that root. QDir::System makes the search list broken links and special files as well.
        QDirIterator it(env->root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!path.contains(QStringLiteral("escape")) && !path.contains(QStringLiteral("evil")), qPrintable(path));
        }
        // Outside the temporary root, so the search above would not have found it.
        QVERIFY(!QFileInfo::exists(QStringLiteral("/abs/evil.txt")));
    }

    void symlinked_folder_leading_out_is_refused() {
        auto env = folder_env(QStringLiteral("launcher_supporting_files.zip"));
        const QString outside = env->root.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QDir().mkpath(env->app_path());
        // The member "other/plain.txt" has a harmless name, but this link would carry the write
        // out of the data folder. The folder that is really reached has to be checked, not just
        // the text of the path.
        QVERIFY(QFile::link(outside, env->app_path() + QStringLiteral("/other")));
        FdCapture err(2);
        AppStarter::verify_create_folders();
        const QStringList lines = lines_of(err.text());
        // Only the member behind the link is refused, and the rest are unpacked as usual.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Could not extract other/plain.txt from supporting_files.zip. ")), qPrintable(lines[0]));
        QVERIFY(QDir(outside).isEmpty());
        QCOMPARE(env->read(QStringLiteral("samples/data/boston.csv")).left(5), QStringLiteral("rooms"));
    }

    void file_at_data_folder_path() {
        auto env = folder_env(QStringLiteral("launcher_supporting_files.zip"));
        QFile blocker(env->app_path());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // A file stands where the data folder belongs. It has to survive with its content, so the
        // launcher may neither delete nor overwrite it to make room.
        blocker.write("not a folder");
        blocker.close();
        FdCapture err(2);
        AppStarter::verify_create_folders();
        const QStringList lines = lines_of(err.text());
        // Every file member that passes the filters fails on its own line.
        QCOMPARE(lines.size(), 7);
        for (const QString& line : lines) QVERIFY2(line.startsWith(QStringLiteral("Could not extract ")), qPrintable(line));
        QVERIFY(QFileInfo(env->app_path()).isFile());
        QFile check(env->app_path());
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("not a folder"));
    }

    void damaged_member_then_next() {
        auto env = folder_env(QStringLiteral("launcher_damaged.zip"));
        FdCapture err(2);
        AppStarter::verify_create_folders();
        const QStringList lines = lines_of(err.text());
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Could not extract supporting_files/samples/bad.txt from supporting_files.zip. ")),
                 qPrintable(lines[0]));
        QVERIFY(QFileInfo::exists(env->app_path() + QStringLiteral("/samples/bad.txt")));  // the partial file stays
        // The damaged member costs one message, and the members after it are still unpacked.
        QCOMPARE(env->read(QStringLiteral("samples/good.txt")), QStringLiteral("good\n"));
    }

    void unreadable_archive_passes_error_out() {
        auto env = folder_env(QStringLiteral("launcher_not_a_zip.zip"));
        // An archive that cannot be opened at all differs from a single bad member: the error
        // leaves verify_create_folders() as a CoreError and is not printed as a line.
        bool thrown = false;
        try {
            AppStarter::verify_create_folders();
        } catch (const CoreError& e) {
            thrown = true;
            QVERIFY(e.message().contains(QStringLiteral("supporting_files.zip")));
        }
        QVERIFY(thrown);
        // The data folder is created before the archive is opened, so it is there in spite of the
        // error.
        QVERIFY(QFileInfo(env->app_path()).isDir());
    }

    // A pipe, a socket, a device or a link where a member goes: that member is refused in words and the node left
    // as it was (written in place, a pipe blocked the start and a device took the file); the others are unpacked.
    void unpack_refuses_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void unpack_refuses_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir target;
        QVERIFY(QDir().mkpath(target.filePath(QStringLiteral("samples/data"))));
        const QString path = target.filePath(QStringLiteral("samples/data/boston.csv"));
        // An empty answer means that the node was made. Any other text says why it could not be
        // made here, and the row is then skipped rather than failed.
        const QString why = vnt_test::make_special_file(kind, path);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        FdCapture err(2);
        // Called directly with a target and an archive, so neither HOME nor the library folder has
        // to be redirected.
        AppStarter::unpack_supporting_files(target.path(), vnt_test::fixture(QStringLiteral("launcher_supporting_files.zip")));
        // A link is refused for being a link, before it matters what it points to, so this kind
        // has its own reason.
        const QString reason = kind == QLatin1String("a link to a pipe") ? QStringLiteral("The target is a symbolic link")
                                                                         : vnt_test::refusal_of_special(kind, path);
        // A list with one entry: just the blocked member is reported, with its full name in the
        // archive.
        QCOMPARE(lines_of(err.text()), QStringList{QStringLiteral("Could not extract supporting_files/samples/data/boston.csv "
                                                                  "from supporting_files.zip. ") + reason});
        QVERIFY(vnt_test::special_file_unchanged(kind, path));
        QVERIFY(QFileInfo(target.filePath(QStringLiteral("readme.txt"))).isFile());
    }

    // The counterpart to the refusals above: with the same archive and an empty target, nothing is
    // reported and the member that was blocked there is written.
    void unpack_takes_its_own_archive() {
        QTemporaryDir target;
        FdCapture err(2);
        AppStarter::unpack_supporting_files(target.path(), vnt_test::fixture(QStringLiteral("launcher_supporting_files.zip")));
        QCOMPARE(err.text(), QString());
        QVERIFY(QFileInfo::exists(target.filePath(QStringLiteral("samples/data/boston.csv"))));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so moc's output has to be included after it.
// That output holds the slot table through which Qt Test finds the tests.
VNT_TEST_MAIN(TestAppLauncher)
#include "test_app_launcher.moc"
