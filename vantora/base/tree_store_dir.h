#pragma once
// The directory tree behind the tree browser: folders, files and bucket objects in four columns (Name,
// Last Modified, Size, Total Rows). A folder not listed yet holds one disabled "Loading..." placeholder;
// the browser lists it on expansion and replaces the folder's children (refresh_children).
#include "base/tree_store.h"

#include <QDateTime>
#include <QTimeZone>

class IconManager;

// The machine zone's wall clock for many instants, exactly as Qt's local-time conversion reads it. That
// conversion asks the C library, which checks the zone file again at every call (a wide folder made one per
// file); between two transitions of the zone the offset is one number, so each such stretch is converted
// in full once, checked at its ends, and the instants inside it are only shifted. Instants it cannot place
// go through the full conversion. One per listing: a zone changed later is read by the next one.
class LocalWallClock {
public:
    explicit LocalWallClock(QTimeZone zone = QTimeZone::systemTimeZone());
    // VNTDirectoryTreeElement::date_text of the local-time stamp of `msecs` since the epoch.
    QString text(qint64 msecs);

private:
    struct Stretch {
        qint64 from;  // first instant of it
        qint64 to;    // first instant past it
        qint64 offset_ms;
    };
    const Stretch* stretch_of(qint64 msecs);
    QTimeZone m_zone;
    std::vector<Stretch> m_known;
    std::size_t m_last = 0;
    int m_refused = 0;  // stretches that did not check out: past a few, every instant goes the full way
};

class VNTDirectoryTreeElement : public TreeElement {
public:
    // The uuid is always fresh. size_text and last_modified_text are made here once and do not follow
    // later changes of size or last_modified; total_rows is read at every display request.
    VNTDirectoryTreeElement(QString name, QString key, QString prefix, std::optional<qint64> size, bool is_folder,
                            std::optional<QDateTime> last_modified,
                            std::vector<std::shared_ptr<VNTDirectoryTreeElement>> sub_elements, bool children_loaded,
                            std::optional<qint64> total_rows = std::nullopt, bool disabled = false);

    QString name;
    QString key;     // full path or object key: find_by_key finds the row by it
    QString prefix;  // the folder it was listed under
    std::optional<qint64> size;
    bool is_folder = false;
    // As listed (the local disk lists in UTC and shows the wall clock); an invalid one counts as none.
    std::optional<QDateTime> last_modified;
    std::vector<std::shared_ptr<VNTDirectoryTreeElement>> sub_elements;
    bool children_loaded = false;
    std::optional<qint64> total_rows;
    bool total_rows_exact = false;  // counted, not estimated from the file's head
    QString size_text;
    QString last_modified_text;

    // A new disabled "Loading..." row, the placeholder child of a folder not listed yet.
    static std::shared_ptr<VNTDirectoryTreeElement> dummy_element();
    bool needs_load() const { return is_folder && !children_loaded; }

    // "yyyy-MM-dd  HH:mm:ss (zone)": the stamp's own zone abbreviation ("(UTC)" for a UTC stamp in any
    // machine zone); a stamp without a zone of its own (local time) gives "()".
    static QString date_text(const QDateTime& stamp);
    // The same text for a wall-clock reading with the given bracketed zone part (" (CET)", or empty).
    static QString date_text(QDate date, QTime time, const QString& zone_part);
};
using VNTDirectoryTreeElementPtr = std::shared_ptr<VNTDirectoryTreeElement>;
using VNTDirectoryTreeNode = TreeFamilyNode<VNTDirectoryTreeElement>;

class VNTDirectoryTreeModel : public TreeFamilyModel<VNTDirectoryTreeElement> {
    Q_OBJECT
public:
    static constexpr int COLUMN_COUNT = 4;
    static constexpr int COLUMN_INDEX_NAME = 0;
    static constexpr int COLUMN_INDEX_LAST_MODIFIED = 1;
    static constexpr int COLUMN_INDEX_SIZE = 2;
    static constexpr int COLUMN_INDEX_TOTAL_ROWS = 3;
    static inline const QString HEADER_COLUMN_NAME_TEXT = QStringLiteral("Name");
    static inline const QString HEADER_COLUMN_LAST_MODIFIED_TEXT = QStringLiteral("Last Modified");
    static inline const QString HEADER_COLUMN_SIZE_TEXT = QStringLiteral("Size");
    static inline const QString HEADER_COLUMN_TOTAL_ROWS = QStringLiteral("Total Rows");

    explicit VNTDirectoryTreeModel(std::vector<VNTDirectoryTreeElementPtr> root_elements_);

    IconManager* icons = nullptr;

    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    // WhatsThisRole: "<uuid>##<key>##" in every column, so find_by_uuid and find_by_key both find the row.
    QVariant data(const QModelIndex& index, int role = NO_ROLE) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = NO_ROLE) const override;

    // The first loaded row whose key equals `key` exactly, letter case included ("A.csv" and "a.csv" are two
    // keys on a case-sensitive disk and in buckets); none when no row has it. The empty key finds the
    // first placeholder.
    std::optional<QModelIndex> find_by_key(const QString& key) const;
};
