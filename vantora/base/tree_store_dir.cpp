#include "base/tree_store_dir.h"

#include "base/icon_store.h"
#include "base/shared.h"
#include "vantoracore/core_def.h"
#include "vantoracore/utils.h"

#include <QLocale>

#include <algorithm>
#include <limits>


using namespace vantoracore;

VNTDirectoryTreeElement::VNTDirectoryTreeElement(QString name_, QString key_, QString prefix_,
                                                 std::optional<qint64> size_, bool is_folder_,
                                                 std::optional<QDateTime> last_modified_,
                                                 std::vector<VNTDirectoryTreeElementPtr> sub_elements_,
                                                 bool children_loaded_, std::optional<qint64> total_rows_,
                                                 bool disabled_)
    : TreeElement(std::nullopt, disabled_),
      name(std::move(name_)),
      key(std::move(key_)),
      prefix(std::move(prefix_)),
      size(size_),
      is_folder(is_folder_),
      last_modified(std::move(last_modified_)),
      sub_elements(std::move(sub_elements_)),
      children_loaded(children_loaded_),
      total_rows(total_rows_) {
    if (size && *size != 0 && !is_folder) size_text = TextUtil::bytes_to_text(*size);
    // An invalid date-time is Qt's "no time", like none.
    if (last_modified && last_modified->isValid()) last_modified_text = date_text(*last_modified);
}

QString VNTDirectoryTreeElement::date_text(const QDateTime& stamp) {
    // A local-time stamp is a wall-clock reading without a zone of its own.
    // Qt names a UTC stamp "UTC" in any machine zone; asked, it goes through its zone layer for every row.
    const Qt::TimeSpec spec = stamp.timeSpec();
    const QString zone = spec == Qt::LocalTime ? QString()
                         : spec == Qt::UTC     ? QStringLiteral("UTC")
                                               : stamp.timeZoneAbbreviation();
    // Without a zone there is nothing to put in brackets.
    const QString zone_part = zone.isEmpty() ? QString() : QStringLiteral(" (") + zone + QLatin1Char(')');
    const QDate d = stamp.date();
    if (d.year() < 1000 || d.year() > 9999)
        return QLocale::c().toString(stamp, QStringLiteral("yyyy-MM-dd  HH:mm:ss")) + zone_part;
    return date_text(d, stamp.time(), zone_part);
}

QString VNTDirectoryTreeElement::date_text(QDate d, QTime t, const QString& zone_part) {
    if (d.year() < 1000 || d.year() > 9999)
        return QLocale::c().toString(QDateTime(d, t, Qt::UTC), QStringLiteral("yyyy-MM-dd  HH:mm:ss")) + zone_part;
    // The same text as the C locale's "yyyy-MM-dd  HH:mm:ss", written digit by digit: a wide folder makes one
    // per row on the GUI thread.
    QString text(20 + zone_part.size(), Qt::Uninitialized);
    QChar* out = text.data();
    const auto digits = [&out](int value, int width) {
        for (int i = width - 1; i >= 0; --i, value /= 10) out[i] = QChar(u'0' + value % 10);
        out += width;
    };
    const auto put = [&out](char16_t c) { *out++ = QChar(c); };
    digits(d.year(), 4);
    put(u'-');
    digits(d.month(), 2);
    put(u'-');
    digits(d.day(), 2);
    put(u' ');
    put(u' ');
    digits(t.hour(), 2);
    put(u':');
    digits(t.minute(), 2);
    put(u':');
    digits(t.second(), 2);
    for (QChar c : zone_part) *out++ = c;
    return text;
}

// ---- the local wall clock ----

namespace {

constexpr qint64 kNoEnd = std::numeric_limits<qint64>::max();
constexpr int kMaxRefused = 4;

// Local minus UTC at `msecs`, read from Qt's own local-time conversion; none where it gives no valid reading.
std::optional<qint64> full_offset_ms(qint64 msecs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    if (!local.isValid()) return std::nullopt;
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch() - msecs;
}

}  // namespace

LocalWallClock::LocalWallClock(QTimeZone zone) : m_zone(std::move(zone)) {}

const LocalWallClock::Stretch* LocalWallClock::stretch_of(qint64 msecs) {
    if (m_last < m_known.size() && m_known[m_last].from <= msecs && msecs < m_known[m_last].to)
        return &m_known[m_last];
    for (std::size_t i = 0; i < m_known.size(); ++i)
        if (m_known[i].from <= msecs && msecs < m_known[i].to) {
            m_last = i;
            return &m_known[i];
        }
    if (m_refused >= kMaxRefused || !m_zone.isValid()) return nullptr;
    // The stretch of the zone's rules that holds `msecs`: from its last transition at or before it to the
    // first one after it.
    const std::optional<qint64> offset = full_offset_ms(msecs);
    Stretch s{0, kNoEnd, offset.value_or(0)};
    if (m_zone.hasTransitions()) {
        const QTimeZone::OffsetData before =
            m_zone.previousTransition(QDateTime::fromMSecsSinceEpoch(msecs + 1, Qt::UTC));
        const QTimeZone::OffsetData after = m_zone.nextTransition(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC));
        if (before.atUtc.isValid()) s.from = std::max<qint64>(0, before.atUtc.toMSecsSinceEpoch());
        if (after.atUtc.isValid()) s.to = after.atUtc.toMSecsSinceEpoch();
    }
    // The zone's rules and the C library's must agree at the instant and at both ends, else every instant of
    // it takes the full way.
    const auto agrees = [&](qint64 at) { return full_offset_ms(at) == s.offset_ms; };
    const bool sound = offset && s.from <= msecs && msecs < s.to &&
                       qint64(m_zone.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC))) * 1000 == s.offset_ms &&
                       agrees(s.from) && (s.to == kNoEnd || agrees(s.to - 1));
    if (!sound) {
        ++m_refused;
        return nullptr;
    }
    m_known.push_back(s);
    m_last = m_known.size() - 1;
    return &m_known.back();
}

QString LocalWallClock::text(qint64 msecs) {
    if (msecs >= 0)
        if (const Stretch* s = stretch_of(msecs)) {
            const QDateTime shifted = QDateTime::fromMSecsSinceEpoch(msecs + s->offset_ms, Qt::UTC);
            return VNTDirectoryTreeElement::date_text(shifted.date(), shifted.time(), QString());
        }
    return VNTDirectoryTreeElement::date_text(QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime));
}

VNTDirectoryTreeElementPtr VNTDirectoryTreeElement::dummy_element() {
    return std::make_shared<VNTDirectoryTreeElement>(QStringLiteral("Loading..."), QString(), QString(), std::nullopt,
                                                     false, std::nullopt, std::vector<VNTDirectoryTreeElementPtr>{},
                                                     false, std::nullopt, true);
}

VNTDirectoryTreeModel::VNTDirectoryTreeModel(std::vector<VNTDirectoryTreeElementPtr> root_elements_)
    : TreeFamilyModel(std::move(root_elements_)), icons(&icons_glbl()) {}

int VNTDirectoryTreeModel::columnCount(const QModelIndex&) const { return COLUMN_COUNT; }

namespace {

QIcon row_icon(IconManager& icons, const VNTDirectoryTreeElement& e) {
    const QString& n = e.name;
    if (e.is_folder) return icons.folder_mini_icon();
    if (n.endsWith(QLatin1String(".xlsx"))) return icons.xl_mini_icon();
    // Every other kind that loads as a table (a spreadsheet's "Unicode Text" export is a .txt), and a part file
    // of a saved frame: the icon set has one icon for them.
    if (n.endsWith(QLatin1String(".part"))) return icons.table_mini_icon();
    for (const QString& suffix : vantoracore::LocalFile::app_file_suffixes())
        if (n.endsWith(suffix)) return icons.table_mini_icon();
    if (n.endsWith(CoreDef::APP_FILE_TYPE)) return icons.vantora_mini_icon;
    if (n.endsWith(QLatin1String(".ipynb"))) return icons.notebook_mini_icon();
    if (n.endsWith(QLatin1String(".sh"))) return icons.script_mini_icon();
    if (n.endsWith(QLatin1String(".py"))) return icons.python_mini_icon();
    return icons.other_mini_icon();
}

}  // namespace

QVariant VNTDirectoryTreeModel::data(const QModelIndex& index, int role) const {
    const TreeNode* node = get_node(index);
    if (!node || !node->ref) return {};
    const auto& e = *static_cast<const VNTDirectoryTreeElement*>(node->ref.get());
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case COLUMN_INDEX_NAME: return e.name;
                case COLUMN_INDEX_LAST_MODIFIED: return e.last_modified_text;
                case COLUMN_INDEX_SIZE: return e.size_text;
                case COLUMN_INDEX_TOTAL_ROWS:
                    // A counted total is written whole; only an estimate is rounded and marked "~".
                    if (e.total_rows && *e.total_rows != 0)
                        return e.total_rows_exact ? QLocale(QLocale::English).toString(*e.total_rows)
                                                  : TextUtil::rows_to_text(*e.total_rows, true, false);
                    return QString();
                default: return {};
            }
        case Qt::WhatsThisRole: return e.uuid + QStringLiteral("##") + e.key + QStringLiteral("##");
        case Qt::DecorationRole:
            if (index.column() != COLUMN_INDEX_NAME) return {};
            return row_icon(*icons, e);
        default: return {};
    }
}

QVariant VNTDirectoryTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case COLUMN_INDEX_NAME: return HEADER_COLUMN_NAME_TEXT;
        case COLUMN_INDEX_LAST_MODIFIED: return HEADER_COLUMN_LAST_MODIFIED_TEXT;
        case COLUMN_INDEX_SIZE: return HEADER_COLUMN_SIZE_TEXT;
        case COLUMN_INDEX_TOTAL_ROWS: return HEADER_COLUMN_TOTAL_ROWS;
        default: return {};
    }
}

std::optional<QModelIndex> VNTDirectoryTreeModel::find_by_key(const QString& key) const {
    if (rootNodes.empty()) return std::nullopt;
    const QModelIndexList hits =
        match(index(0, 0), Qt::WhatsThisRole, QStringLiteral("##") + key + QStringLiteral("##"), 1,
              Qt::MatchRecursive | Qt::MatchContains | Qt::MatchCaseSensitive);
    if (hits.isEmpty()) return std::nullopt;
    return hits.first();
}
