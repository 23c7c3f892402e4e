/*
 * Small helpers for the desktop, file names, numbers, e-mail addresses and local files. Opening
 * and deleting check their input first and throw CoreError before anything is touched, while the
 * plain questions answer with a bool. Deleting leans on two private functions that resolve a path
 * and test it against the root and the home folder. The suffix lists are shared by the checks and
 * by the text shown to users.
 */
#include "vantoracore/utils.h"

#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

#include <cmath>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace vantoracore {

bool OSHelper::is_windows() {
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

namespace {
// Empty means the platform decides. It has no lock, so it should be set before other threads ask.
std::optional<bool>& is_mac_override() {
    static std::optional<bool> value;
    return value;
}
}  // namespace

bool OSHelper::is_mac() {
    // The override changes this answer alone; is_windows and is_linux keep reporting the real
    // platform.
    if (is_mac_override()) return *is_mac_override();
#ifdef Q_OS_MACOS
    return true;
#else
    return false;
#endif
}

void OSHelper::set_is_mac_for_tests(std::optional<bool> value) { is_mac_override() = value; }

bool OSHelper::is_linux() {
#ifdef Q_OS_LINUX
    return true;
#else
    return false;
#endif
}

// Entries are lower case with their dot, because they are compared with a lower-cased name; one
// with capitals would not match.
const QStringList& OSHelper::program_suffixes() {
    static const QStringList suffixes = {
        // Linux and cross-platform
        QStringLiteral(".sh"), QStringLiteral(".desktop"), QStringLiteral(".run"), QStringLiteral(".appimage"),
        QStringLiteral(".py"), QStringLiteral(".jar"),
        // Windows
        QStringLiteral(".exe"), QStringLiteral(".bat"), QStringLiteral(".cmd"), QStringLiteral(".com"),
        QStringLiteral(".scr"), QStringLiteral(".pif"), QStringLiteral(".cpl"), QStringLiteral(".msc"),
        QStringLiteral(".msi"), QStringLiteral(".msp"), QStringLiteral(".ps1"), QStringLiteral(".psm1"),
        QStringLiteral(".vbs"), QStringLiteral(".vbe"), QStringLiteral(".js"), QStringLiteral(".jse"),
        QStringLiteral(".wsf"), QStringLiteral(".wsh"), QStringLiteral(".hta"), QStringLiteral(".lnk"),
        QStringLiteral(".reg"), QStringLiteral(".appref-ms"),
        // macOS
        QStringLiteral(".command"), QStringLiteral(".app"), QStringLiteral(".pkg"), QStringLiteral(".tool"),
        QStringLiteral(".terminal"), QStringLiteral(".workflow")};
    return suffixes;
}

// The name is tested first and needs no file on disk, so "Report.pdf.EXE" counts at once, as does
// a macOS ".app" folder.
bool OSHelper::would_run_as_program(const QString& path) {
    const QFileInfo fi(path);
    const QString name = fi.fileName().toLower();
    for (const QString& s : program_suffixes())
        if (name.endsWith(s)) return true;
    // Other folders are left out because their execute bits mean that they may be entered, not
    // run.
    return !fi.isDir() && fi.exists() && (fi.permissions() & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
}

void OSHelper::open_file(const QString& path) {
    if (path.trimmed().isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No file to open"));
    const QFileInfo fi(path);
    if (!fi.exists()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("File not found: %1").arg(path));
    // The desktop would run a program rather than show it: opening is for documents and folders only.
    if (would_run_as_program(path))
        throw CoreError(ErrorKind::PermissionError, QStringLiteral("Programs are not opened: %1").arg(path));
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(fi.absoluteFilePath())))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not open %1").arg(path));
}

void OSHelper::open_url(const QString& url) {
    const QUrl u(url.trimmed(), QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || u.host().isEmpty())
        throw CoreError(ErrorKind::ValueError, QStringLiteral("Only web addresses (http or https) are opened"));
    if (!QDesktopServices::openUrl(u))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not open the web browser"));
}

void OSHelper::make_windows_file_hidden(const QString& path) {
#ifdef Q_OS_WIN
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // The present attributes are read first so that adding the hidden one keeps the others. On
    // other systems the method does nothing.
    const DWORD attrs = ::GetFileAttributesW(native.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || !::SetFileAttributesW(native.c_str(), attrs | FILE_ATTRIBUTE_HIDDEN))
        throw CoreError(ErrorKind::OSError, QStringLiteral("Could not hide %1").arg(path),
                        QStringLiteral("Windows error %1").arg(::GetLastError()));
#else
    Q_UNUSED(path);
#endif
}

// A variable this process does not have leaves the entry in env as it was.
void OSHelper::keep_machine_settings(QProcessEnvironment& env) {
    const QProcessEnvironment mine = QProcessEnvironment::systemEnvironment();
    for (const QString& name : {QStringLiteral("OPENBLAS_CORETYPE"), QStringLiteral("OPENBLAS_L2_SIZE")})
        if (mine.contains(name)) env.insert(name, mine.value(name));
}

QString OSHelper::get_current_user_name() {
    for (const char* var : {"USER", "LOGNAME", "USERNAME"}) {
        const QString v = qEnvironmentVariable(var);
        if (!v.isEmpty()) return v;
    }
#ifndef Q_OS_WIN
    // The record belongs to the C library and may be overwritten by a later call, so the name is
    // copied at once.
    if (const passwd* pw = ::getpwuid(::getuid())) return QString::fromLocal8Bit(pw->pw_name);
#endif
    return QString();
}

// Leading dots are not taken as the start of an extension: ".bashrc" has none, "a.csv" has one,
// and "name." has none because nothing follows the dot.
bool FilePathUtil::has_extension(const QString& path) {
    QString name = QFileInfo(path).fileName();
    while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && dot < name.size() - 1;
}

// Keeps two significant digits: 12345 has 5 digits, so the scale is 1000, 12.345 rounds to 12 and
// the result is 12000. For 996 the scale is 10 and 99.6 rounds up to 100, giving 1000.
qint64 NumberUtil::round_number_to_readable_number(std::optional<double> number) {
    // Zero must leave here, as its logarithm is minus infinity.
    if (!number || !std::isfinite(*number) || *number == 0) return 0;
    const double x = *number;
    const int digits = static_cast<int>(std::floor(std::log10(std::fabs(x)))) + 1;
    // Small values are just rounded to a whole number, so 0.4 gives 0 and 42.6 gives 43.
    if (digits <= 2) return static_cast<qint64>(std::llround(x));
    const double scale = std::pow(10.0, digits - 2);
    return static_cast<qint64>(std::llround(x / scale)) * static_cast<qint64>(scale);
}

bool EmailValidator::is_valid(const QString& email) {
    static const QRegularExpression re(QStringLiteral(
        R"(^[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+(?:\.[A-Za-z0-9!#$%&'*+/=?^_`{|}~-]+)*)"
        R"(@(?:[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63}$)"));
    // The lengths of the whole address and of the part before the @ are checked here because the
    // pattern does not bound them. Without an @ the index is -1, which passes the second check and
    // fails the pattern.
    if (email.size() > 254) return false;
    const int at = email.indexOf(QLatin1Char('@'));
    if (at > 64) return false;
    return re.match(email).hasMatch();
}

// Missing parent folders are created too, and a folder that already exists is no error.
void LocalFile::create_folder(const QString& path) {
    if (path.trimmed().isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("No folder name given"));
    const QFileInfo fi(path);
    if (fi.exists() && !fi.isDir())
        throw CoreError(ErrorKind::OSError, QStringLiteral("A file with this name exists: %1").arg(path));
    if (!QDir().mkpath(path)) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not create the folder %1").arg(path));
}

namespace {

// The path as the file system sees it, without following a final symbolic link.
QString resolved_path(const QString& path) {
    // Only the parent is resolved; the last name stays as given, so deleting a link removes the
    // link and not its target. If "/l" points to "/data", "/l/x" becomes "/data/x".
    const QFileInfo fi(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    const QString parent = QFileInfo(fi.absolutePath()).canonicalFilePath();
    if (parent.isEmpty()) return fi.absoluteFilePath();
    return QDir::cleanPath(parent + QLatin1Char('/') + fi.fileName());
}

// With home "/home/u", both "/home/u" and "/home" are protected, while "/home/u/docs" and
// "/home/u2" are not.
bool is_protected(const QString& resolved) {
    if (resolved.isEmpty()) return false;  // nothing there to protect
    if (resolved == QLatin1String("/")) return true;
    // Resolved like the paths it is compared with; otherwise a home reached through a link would
    // not match.
    QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    if (home.isEmpty()) home = QDir::cleanPath(QDir::homePath());
    // The home folder and any folder that holds it.
    return home == resolved || home.startsWith(resolved + QLatin1Char('/'));
}

}  // namespace

// Works in two passes: every key is checked before the first deletion, so one bad key leaves all
// files in place. A failure in the second pass does not bring back what is already gone. The list
// should not name a path twice or put a folder before its own contents, as the later entry would
// no longer be there.
void LocalFile::delete_keys(const QStringList& keys, bool delete_sub_keys) {
    QStringList targets;
    for (const QString& key : keys) {
        if (key.trimmed().isEmpty()) throw CoreError(ErrorKind::ValueError, QStringLiteral("Empty path in the delete list"));
        const QString r = resolved_path(key);
        // The second test follows a final link, so a link that points to the home folder is
        // refused as well.
        if (is_protected(r) || is_protected(QFileInfo(key).canonicalFilePath()))
            throw CoreError(ErrorKind::PermissionError, QStringLiteral("Refusing to delete %1").arg(key));
        const QFileInfo fi(r);
        // exists() is false for a link whose target is gone, so links are asked about separately
        // and can still be deleted.
        if (!fi.exists() && !fi.isSymLink())
            throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("Not found: %1").arg(key));
        targets << r;
    }
    for (const QString& r : targets) {
        const QFileInfo fi(r);
        bool ok = false;
        // A link to a folder is removed as a single entry; its contents are not entered.
        if (fi.isSymLink() || !fi.isDir()) {
            ok = QFile::remove(r);
        } else if (delete_sub_keys) {
            ok = QDir(r).removeRecursively();
        } else {
            // rmdir removes only an empty folder, and the check after it picks the clearer message
            // when contents were the cause.
            ok = QDir().rmdir(r);
            if (!ok && !QDir(r).isEmpty())
                throw CoreError(ErrorKind::OSError, QStringLiteral("The folder is not empty: %1").arg(r));
        }
        if (!ok) throw CoreError(ErrorKind::OSError, QStringLiteral("Could not delete %1").arg(r));
    }
}

const QStringList& LocalFile::app_file_suffixes() {
    // The same kinds the reader takes (local_file_kind): JSON lines files are read as JSON.
    static const QStringList suffixes = {QStringLiteral(".csv"),    QStringLiteral(".tsv"),   QStringLiteral(".txt"),
                                         QStringLiteral(".json"),   QStringLiteral(".jsonl"), QStringLiteral(".ndjson"),
                                         QStringLiteral(".parquet"), QStringLiteral(".xlsx")};
    return suffixes;
}

QString LocalFile::app_file_kinds_text() {
    return QStringLiteral("Vantora AI reads %1 and %2 files.")
        .arg(app_file_suffixes().join(QStringLiteral(", ")), CoreDef::APP_FILE_TYPE);
}

// Judged by the name alone; the file need not exist.
bool LocalFile::can_app_open(const QString& path) {
    if (path.endsWith(CoreDef::APP_FILE_TYPE)) return true;  // the worksheet suffix is compared as written
    const QString lower = path.toLower();
    for (const QString& s : app_file_suffixes())
        if (lower.endsWith(s)) return true;
    return false;
}

bool LocalFile::is_zip_file(const QString& path) {
    // As Python's zipfile: an end-of-central-directory record within the last 64 KiB + 22 bytes.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const qint64 size = f.size();
    if (size < 22) return false;
    // The end record takes 22 bytes and may be followed by a comment of up to 65535, so it cannot
    // start earlier than this.
    const qint64 span = std::min<qint64>(size, 65535 + 22);
    if (!f.seek(size - span)) return false;
    const QByteArray tail = f.read(span);
    static const QByteArray sig("PK\x05\x06", 4);
    // Searched from the end, starting at the last place where a whole record still fits.
    for (qint64 i = tail.size() - 22; i >= 0; --i) {
        if (std::memcmp(tail.constData() + i, sig.constData(), 4) != 0) continue;
        // The comment length is two bytes, low byte first: 5 and 1 give 5 + 256 = 261. The casts
        // keep bytes above 127 from turning negative.
        const int comment_len = static_cast<unsigned char>(tail.at(i + 20)) | (static_cast<unsigned char>(tail.at(i + 21)) << 8);
        // A signature whose comment would run past the end of the file is a chance match, and the
        // search goes on.
        if (i + 22 + comment_len <= tail.size()) return true;
    }
    return false;
}

}  // namespace vantoracore
