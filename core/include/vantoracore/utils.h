#pragma once
// Small helpers the application calls on the GUI thread. Errors are thrown as CoreError.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

namespace vantoracore {

struct OSHelper {
    static bool is_windows();
    static bool is_mac();
    // Test seam: a set value answers is_mac() in place of the build platform; none restores it.
    static void set_is_mac_for_tests(std::optional<bool> value);
    static bool is_linux();
    // Lower-case name endings of the kinds a desktop (Linux, Windows or macOS) runs rather than shows.
    static const QStringList& program_suffixes();
    // True for a name ending in one of program_suffixes(), any case, or a file (not a folder) with an exec bit.
    static bool would_run_as_program(const QString& path);
    // Opens a file or folder with the desktop's default application. What would run as a program is refused
    // with PermissionError; a missing path is FileNotFoundError; a failed open is OSError.
    static void open_file(const QString& path);
    // Opens an http or https address in the browser; any other scheme is ValueError, a failed open OSError.
    static void open_url(const QString& url);
    // Sets the hidden attribute on Windows (OSError when that fails); elsewhere a leading dot already hides a
    // file and nothing is done.
    static void make_windows_file_hidden(const QString& path);
    static QString get_current_user_name();
    // Copies into a child's own small environment the machine's settings that decide its results: the OpenBLAS
    // kernel and cache size, set where the detected kernel computes wrong results or crashes. Without them a
    // worker's model differs in its last digits from the same fit in exported code.
    static void keep_machine_settings(QProcessEnvironment& env);
};

struct FilePathUtil {
    // True when the last component has a suffix after a dot ("a.csv"); a leading dot alone (".bashrc") is none.
    static bool has_extension(const QString& path);
};

struct NumberUtil {
    // Rounded to two significant digits (1234567 -> 1200000, 987 -> 990); none -> 0.
    static qint64 round_number_to_readable_number(std::optional<double> number);
};

struct EmailValidator {
    static bool is_valid(const QString& email);
};

struct FileReadStats;  // storage_meta.h

struct LocalFile {
    // Creates the folder and its parents; OSError on failure.
    static void create_folder(const QString& path);
    // Deletes files and folders (a folder's contents only with delete_sub_keys, else it must be empty).
    // Refuses, before deleting anything, an empty path, "/", the home folder and any folder holding it
    // (PermissionError); a missing key is FileNotFoundError. Symbolic links are removed, never followed.
    static void delete_keys(const QStringList& keys, bool delete_sub_keys);
    // True for the kinds the application opens itself: app_file_suffixes(), any case, and worksheet files.
    static bool can_app_open(const QString& path);
    // ".csv", ".tsv", ".txt", ".json", ".jsonl", ".ndjson", ".parquet", ".xlsx" (JSON lines read as JSON).
    static const QStringList& app_file_suffixes();
    // "Vantora AI reads .csv, ..., .xlsx and .vnt files.": what a refusal of another kind names.
    static QString app_file_kinds_text();
    // True when the file is a zip archive (it has an end-of-archive record); false when unreadable.
    static bool is_zip_file(const QString& path);
    // Reads the file's head only, never the whole file: a text table's header and first kPreviewRows records
    // (at most kReadStatsHeadBytes), a Parquet file's footer and first rows, another file's first
    // kReadStatsOtherTextBytes. Bounded, so the explorer calls it on the GUI thread. A missing or unreadable
    // file is FileNotFoundError / PermissionError; contents that do not read give empty fields, no error.
    static FileReadStats get_file_read_stats(const QString& path);
    static constexpr qint64 kReadStatsHeadBytes = 2 * 1024 * 1024;
    static constexpr qint64 kReadStatsFirstBytes = 64 * 1024;
    static constexpr qint64 kReadStatsOtherTextBytes = 64 * 1024;
    static constexpr qint64 kPreviewRows = 1000;
};

}  // namespace vantoracore
