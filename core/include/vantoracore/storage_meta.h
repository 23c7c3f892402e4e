#pragma once
// One listed file or folder, as the worker's storage listing and the local-disk lister both return it, and the
// lister of local folders.
#include "vantoracore/dataframe.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

namespace vantoracore {

// What a quick look at a file's head gives, for the explorer's preview.
struct FileReadStats {
    std::optional<DataFrame> preview_df;   // the first rows as a table
    std::optional<QString> preview_text;   // the beginning of the file as text
    std::optional<qint64> estimated_rows;  // rows of the whole file (data rows, the header not counted)
    std::optional<qint64> file_size;       // bytes; always set
    bool estimated_rows_exact = false;     // estimated_rows was counted (the head was the file, or a footer)
};

enum class StorageMetaChildrenLoadStatus { NOT_LOADED, LOADED };

struct ObjectStorageMeta {
    QString name;    // the last path component
    QString key;     // the absolute path (object key); a folder's key has no trailing "/" (the root is "/")
    QString prefix;  // the key of the folder that holds it
    qint64 size = 0;  // bytes; 0 for folders
    bool is_folder = false;
    QDateTime last_modified;
    StorageMetaChildrenLoadStatus children_loaded = StorageMetaChildrenLoadStatus::NOT_LOADED;
    std::vector<ObjectStorageMeta> children;  // filled only where children_loaded is LOADED
};

// Lists local folders. Runs on the calling thread; errors are thrown as CoreError.
class LocalFileMetaTree {
public:
    // At most this many entries of one folder are listed; the rest are left out (and logged).
    static constexpr int kMaxEntriesPerFolder = 10000;

    // max_level 0 lists one folder; n lists folders n levels deeper as well.
    LocalFileMetaTree(int max_level, bool get_dates_in_utc);

    // The entries of the folder `prefix` ("" or "/": the file-system root; a trailing "/" is allowed),
    // folders first, then by name ignoring case. Symbolic links are listed (a link to a folder as a folder)
    // but never descended into; entries that cannot be read, dangling links among them, are skipped.
    // A missing prefix is FileNotFoundError, a file OSError, an unreadable folder PermissionError.
    std::vector<ObjectStorageMeta> get_tree(const QString& prefix) const;
    // The same for the folder open at `folder_fd` (an O_PATH descriptor will do), named `folder` in the entries
    // and messages: what is listed is the folder held, whatever its name leads to meanwhile. Unix only.
    std::vector<ObjectStorageMeta> get_tree_at(int folder_fd, const QString& folder) const;

private:
    std::vector<ObjectStorageMeta> list_folder(const QString& folder, int level, int folder_fd = -1) const;
    int m_max_level;
    bool m_utc;
};

}  // namespace vantoracore
