#include "vantoracore/xlsx.h"
#include "sources/xlsx_xml.h"
#include "sources/column_names.h"

#include "vantoracore/errors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace vantoracore {

namespace {

using xlsx_xml::column_of;
using xlsx_xml::read_rich_text;

// A member larger than this, or inflating far beyond its compressed size, is not a workbook we read.
constexpr quint64 kMaxMemberBytes = 8ULL << 30;
constexpr quint64 kMaxRatio = 1000;

[[noreturn]] void bad_workbook(const QString& reason) { throw CoreError(ErrorKind::ValueError, reason); }

const QSet<QString>& na_texts() {
    // pandas' default NA strings.
    static const QSet<QString> s = {
        QString(), QStringLiteral("-1.#IND"), QStringLiteral("1.#QNAN"), QStringLiteral("1.#IND"),
        QStringLiteral("-1.#QNAN"), QStringLiteral("#N/A N/A"), QStringLiteral("#N/A"), QStringLiteral("N/A"),
        QStringLiteral("n/a"), QStringLiteral("NA"), QStringLiteral("<NA>"), QStringLiteral("#NA"),
        QStringLiteral("NULL"), QStringLiteral("null"), QStringLiteral("NaN"), QStringLiteral("-NaN"),
        QStringLiteral("nan"), QStringLiteral("-nan")};
    return s;
}

QString float_repr(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    if (v == 0) return std::signbit(v) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    const auto epos = s.find('e');
    const int exp = std::stoi(s.substr(epos + 1));
    std::string mant = s.substr(0, epos);
    const bool neg = mant[0] == '-';
    if (neg) mant.erase(0, 1);
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exp + 1) {
            out = digits + std::string(static_cast<size_t>(exp + 1 - static_cast<int>(digits.size())), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    }
    return QString::fromLatin1((neg ? "-" : "") + out);
}

QString timestamp_text(qint64 micros) {
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const int frac = static_cast<int>(micros - ms * 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int usec = dt.time().msec() * 1000 + frac;
    if (usec != 0) s += QStringLiteral(".%1").arg(usec, 6, 10, QLatin1Char('0'));
    return s;
}

bool is_integral(double v) {
    return std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9.2e18;
}

QString number_text(double v) {
    if (is_integral(v) && std::fabs(v) < 1e16) return QString::number(static_cast<qint64>(v));
    return float_repr(v);
}


enum class FmtKind { Plain, Date, Time };

FmtKind classify_format(int id, const QString& code) {
    if ((id >= 14 && id <= 17) || id == 22) return FmtKind::Date;
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47)) return FmtKind::Time;
    if (code.isEmpty()) return FmtKind::Plain;
    // Drop quoted literals, escapes, padding and bracketed parts; [h], [m], [s] mean a duration.
    QString plain;
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == u'"') {
            const int end = code.indexOf(u'"', i + 1);
            if (end < 0) break;
            i = end;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i;
        } else if (c == u'[') {
            const int end = code.indexOf(u']', i + 1);
            if (end < 0) break;
            const QString inner = code.mid(i + 1, end - i - 1).toLower();
            if (!inner.isEmpty() && (inner.count(u'h') == inner.size() || inner.count(u'm') == inner.size() ||
                                     inner.count(u's') == inner.size()))
                return FmtKind::Time;
            i = end;
        } else if (c == u';') {
            break;  // the first section decides
        } else {
            plain += c.toLower();
        }
    }
    if (plain == QLatin1String("general")) return FmtKind::Plain;
    if (plain.contains(u'y') || plain.contains(u'd')) return FmtKind::Date;
    if (plain.contains(u'h') || plain.contains(u's')) return FmtKind::Time;
    return FmtKind::Plain;
}

struct RawCell {
    enum Kind : std::uint8_t { Empty, Number, DateSerial, DateMicros, Bool, SharedStr, PoolStr, Error };
    std::uint8_t kind = Empty;
    std::int32_t str = 0;  // shared string or pool index
    double num = 0;
    qint64 micros = 0;
};

class Workbook {
public:
    explicit Workbook(const QString& path) : m_zip(path) {
        if (!m_zip.open(QuaZip::mdUnzip)) bad_workbook(QStringLiteral("it is not a valid .xlsx file (not a zip archive)"));
        m_zip.setFileNameCodec("UTF-8");
    }

    bool has(const QString& name) {
        return m_zip.setCurrentFile(name, QuaZip::csSensitive);
    }

    // Opens a known member for streaming; null when absent.
    std::unique_ptr<QuaZipFile> open(const QString& name) {
        if (!m_zip.setCurrentFile(name, QuaZip::csSensitive)) return {};
        QuaZipFileInfo64 info;
        if (!m_zip.getCurrentFileInfo(&info)) bad_workbook(QStringLiteral("its member %1 cannot be read").arg(name));
        if (info.uncompressedSize > kMaxMemberBytes ||
            (info.uncompressedSize > (64ULL << 20) && info.compressedSize > 0 &&
             info.uncompressedSize / info.compressedSize > kMaxRatio))
            bad_workbook(QStringLiteral("its member %1 is too large").arg(name));
        auto f = std::make_unique<QuaZipFile>(&m_zip);
        if (!f->open(QIODevice::ReadOnly)) bad_workbook(QStringLiteral("its member %1 cannot be read").arg(name));
        return f;
    }

private:
    QuaZip m_zip;
};

void check_xml(const QXmlStreamReader& xml, const QString& member) {
    if (xml.hasError())
        bad_workbook(QStringLiteral("its member %1 is damaged (%2 at line %3)")
                         .arg(member, xml.errorString(), QString::number(xml.lineNumber())));
}

QString read_text_element(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}


struct SheetRef {
    QString name, member;
};

struct WorkbookInfo {
    std::vector<SheetRef> visible;
    bool date1904 = false;
};

QString resolve_target(const QString& target) {
    QString t = target;
    if (t.startsWith(u'/')) t = t.mid(1);
    else t = QStringLiteral("xl/") + t;
    const QStringList parts = t.split(u'/');
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return {};
    return t;
}

WorkbookInfo read_workbook_info(Workbook& wb) {
    QHash<QString, QString> rels;
    if (auto f = wb.open(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        QXmlStreamReader xml(f.get());
        while (!xml.atEnd() && !xml.hasError()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")) {
                const auto a = xml.attributes();
                rels.insert(a.value(QLatin1String("Id")).toString(), a.value(QLatin1String("Target")).toString());
            }
        }
        check_xml(xml, QStringLiteral("xl/_rels/workbook.xml.rels"));
    }
    auto f = wb.open(QStringLiteral("xl/workbook.xml"));
    if (!f) bad_workbook(QStringLiteral("it is not an Excel workbook (no workbook part)"));
    WorkbookInfo info;
    QXmlStreamReader xml(f.get());
    int index = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = xml.attributes();
        if (xml.name() == QLatin1String("workbookPr")) {
            const auto v = a.value(QLatin1String("date1904"));
            info.date1904 = v == QLatin1String("1") || v == QLatin1String("true");
        } else if (xml.name() == QLatin1String("sheet")) {
            ++index;
            const auto state = a.value(QLatin1String("state"));
            if (!state.isEmpty() && state != QLatin1String("visible")) continue;
            QString rid;
            for (const auto& attr : a)
                if (attr.name() == QLatin1String("id")) rid = attr.value().toString();  // r:id
            QString member = rels.contains(rid) ? resolve_target(rels.value(rid))
                                                : QStringLiteral("xl/worksheets/sheet%1.xml").arg(index);
            if (!member.isEmpty()) info.visible.push_back({a.value(QLatin1String("name")).toString(), member});
        }
    }
    check_xml(xml, QStringLiteral("xl/workbook.xml"));
    return info;
}

[[noreturn]] void text_over_budget(qint64 budget) {
    throw CoreError(ErrorKind::ValueError, QStringLiteral("its text is too large to load once unpacked"),
                    QStringLiteral("the cells hold more than %1 million characters of text").arg(std::max<qint64>(1, budget / 1000000)));
}

std::vector<QString> read_shared_strings(Workbook& wb, qint64 budget) {
    auto f = wb.open(QStringLiteral("xl/sharedStrings.xml"));
    if (!f) return {};
    QXmlStreamReader xml(f.get());
    bool over = false;
    std::vector<QString> out = xlsx_xml::read_shared_string_items(xml, budget, &over);
    if (over) text_over_budget(budget);
    check_xml(xml, QStringLiteral("xl/sharedStrings.xml"));
    return out;
}

std::vector<FmtKind> read_style_kinds(Workbook& wb) {
    std::vector<FmtKind> out;
    auto f = wb.open(QStringLiteral("xl/styles.xml"));
    if (!f) return out;
    QHash<int, QString> codes;
    std::vector<int> xf_ids;
    QXmlStreamReader xml(f.get());
    bool in_cell_xfs = false;
    int depth = 0, xfs_depth = -1;
    while (!xml.atEnd() && !xml.hasError()) {
        const auto tok = xml.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            ++depth;
            const auto a = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                codes.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
            } else if (xml.name() == QLatin1String("cellXfs")) {
                in_cell_xfs = true;
                xfs_depth = depth;
            } else if (in_cell_xfs && depth == xfs_depth + 1 && xml.name() == QLatin1String("xf")) {
                xf_ids.push_back(a.value(QLatin1String("numFmtId")).toInt());
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("cellXfs")) in_cell_xfs = false;
            --depth;
        }
    }
    check_xml(xml, QStringLiteral("xl/styles.xml"));
    out.reserve(xf_ids.size());
    for (int id : xf_ids) out.push_back(classify_format(id, codes.value(id)));
    return out;
}

qint64 serial_to_micros(double serial, bool date1904) {
    double days;
    if (date1904) days = serial - 24107.0;
    else if (serial < 60) days = serial - 25568.0;  // before the 1900 leap-year quirk
    else days = serial - 25569.0;
    const double ms = std::round(days * 86400000.0);
    return static_cast<qint64>(ms) * 1000;
}

bool parse_double(QStringView text, double* out) {
    const QByteArray b = text.toLatin1();
    const char* begin = b.constData();
    const char* end = begin + b.size();
    while (begin < end && *begin == ' ') ++begin;
    auto res = std::from_chars(begin, end, *out);
    return res.ec == std::errc() && res.ptr == end;
}

}  // namespace

XlsxTable read_xlsx(const QString& path, qint64 text_budget, qint64 max_data_rows) {
    const QFileInfo fi(path);
    if (!fi.exists()) throw CoreError(ErrorKind::FileNotFoundError, QStringLiteral("the file does not exist"));
    if (!fi.isReadable()) throw CoreError(ErrorKind::PermissionError, QStringLiteral("the file cannot be opened for reading"));

    Workbook wb(path);
    const WorkbookInfo info = read_workbook_info(wb);
    if (info.visible.empty()) bad_workbook(QStringLiteral("the workbook has no visible sheet"));
    const SheetRef sheet = info.visible.front();
    const std::vector<QString> sst = read_shared_strings(wb, text_budget);
    // Text the cells will hold, each cell its own copy once in the engine.
    qint64 text_chars = 0;
    auto spend = [&](qint64 n) {
        text_chars += n;
        if (text_budget >= 0 && text_chars > text_budget) text_over_budget(text_budget);
    };
    const std::vector<FmtKind> styles = read_style_kinds(wb);

    auto f = wb.open(sheet.member);
    if (!f) bad_workbook(QStringLiteral("the sheet \"%1\" is missing from the workbook").arg(sheet.name));

    std::vector<QString> pool;  // inline strings, formula strings and error texts
    std::vector<std::pair<int, RawCell>> row_cells;
    std::vector<std::vector<RawCell>> cols;
    std::vector<RawCell> header;
    bool have_header = false;
    qint64 data_rows = 0;
    int min_col = std::numeric_limits<int>::max(), max_col = -1;

    auto cell_empty = [&](const RawCell& c) {
        if (c.kind == RawCell::Empty) return true;
        if (c.kind == RawCell::SharedStr) return sst[static_cast<size_t>(c.str)].isEmpty();
        if (c.kind == RawCell::PoolStr) return pool[static_cast<size_t>(c.str)].isEmpty();
        return false;
    };

    auto commit_row = [&]() {
        bool any = false;
        for (const auto& [col, cell] : row_cells)
            if (!cell_empty(cell)) {
                any = true;
                min_col = std::min(min_col, col);
                max_col = std::max(max_col, col);
            }
        if (!any) {
            row_cells.clear();
            return;
        }
        if (!have_header) {
            for (const auto& [col, cell] : row_cells) {
                if (static_cast<int>(header.size()) <= col) header.resize(static_cast<size_t>(col) + 1);
                header[static_cast<size_t>(col)] = cell;
            }
            have_header = true;
        } else {
            for (const auto& [col, cell] : row_cells) {
                if (cell.kind == RawCell::Empty) continue;
                if (static_cast<int>(cols.size()) <= col) cols.resize(static_cast<size_t>(col) + 1);
                auto& v = cols[static_cast<size_t>(col)];
                if (static_cast<qint64>(v.size()) < data_rows) v.resize(static_cast<size_t>(data_rows));
                v.push_back(cell);
            }
            ++data_rows;
        }
        row_cells.clear();
    };

    QXmlStreamReader xml(f.get());
    bool in_data = false;
    int next_col = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        const auto tok = xml.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            const auto name = xml.name();
            if (name == QLatin1String("sheetData")) {
                in_data = true;
            } else if (in_data && name == QLatin1String("row")) {
                row_cells.clear();
                next_col = 0;
            } else if (in_data && name == QLatin1String("c")) {
                const auto a = xml.attributes();
                const auto ref = a.value(QLatin1String("r"));
                int col = ref.isEmpty() ? next_col : column_of(ref);
                if (col < 0 || col > 16383) bad_workbook(QStringLiteral("a cell reference of the sheet is not valid"));
                next_col = col + 1;
                const QString type = a.value(QLatin1String("t")).toString();
                const int style = a.value(QLatin1String("s")).toInt();
                RawCell cell;
                QString value;
                bool has_value = false;
                while (!xml.atEnd() && !xml.hasError()) {
                    const auto t2 = xml.readNext();
                    if (t2 == QXmlStreamReader::StartElement) {
                        if (xml.name() == QLatin1String("v")) {
                            value = read_text_element(xml);
                            has_value = true;
                        } else if (xml.name() == QLatin1String("is")) {
                            value = read_rich_text(xml);
                            has_value = true;
                        } else {
                            xml.skipCurrentElement();  // formulas and extensions
                        }
                    } else if (t2 == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) {
                        break;
                    }
                }
                if (has_value) {
                    if (type == QLatin1String("s")) {
                        bool ok = false;
                        const qint64 idx = value.toLongLong(&ok);
                        if (!ok || idx < 0 || idx >= static_cast<qint64>(sst.size()))
                            bad_workbook(QStringLiteral("a cell refers to a shared text that does not exist"));
                        cell.kind = RawCell::SharedStr;
                        cell.str = static_cast<std::int32_t>(idx);
                        spend(sst[static_cast<size_t>(idx)].size());
                    } else if (type == QLatin1String("inlineStr") || type == QLatin1String("str")) {
                        spend(value.size());
                        cell.kind = RawCell::PoolStr;
                        cell.str = static_cast<std::int32_t>(pool.size());
                        pool.push_back(value);
                    } else if (type == QLatin1String("b")) {
                        cell.kind = RawCell::Bool;
                        cell.num = value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("true");
                    } else if (type == QLatin1String("e")) {
                        cell.kind = RawCell::Error;
                        cell.str = static_cast<std::int32_t>(pool.size());
                        pool.push_back(value);
                    } else if (type == QLatin1String("d")) {
                        QDateTime dt = QDateTime::fromString(value, Qt::ISODateWithMs);
                        if (!dt.isValid()) {
                            cell.kind = RawCell::PoolStr;
                            cell.str = static_cast<std::int32_t>(pool.size());
                            pool.push_back(value);
                        } else {
                            if (dt.timeSpec() == Qt::LocalTime) dt.setTimeZone(QTimeZone::utc());
                            cell.kind = RawCell::DateMicros;
                            cell.micros = dt.toMSecsSinceEpoch() * 1000;
                        }
                    } else {
                        double d = 0;
                        if (!parse_double(value, &d)) {
                            cell.kind = RawCell::PoolStr;
                            cell.str = static_cast<std::int32_t>(pool.size());
                            pool.push_back(value);
                        } else {
                            const bool dated = style >= 0 && style < static_cast<int>(styles.size()) &&
                                               styles[static_cast<size_t>(style)] == FmtKind::Date;
                            cell.kind = dated ? RawCell::DateSerial : RawCell::Number;
                            cell.num = d;
                        }
                    }
                }
                row_cells.emplace_back(col, cell);
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            if (in_data && xml.name() == QLatin1String("row")) {
                commit_row();
                if (max_data_rows >= 0 && data_rows >= max_data_rows) break;
            } else if (xml.name() == QLatin1String("sheetData")) in_data = false;
        }
    }
    check_xml(xml, sheet.member);

    XlsxTable table;
    table.sheet_name = sheet.name;
    table.row_count = data_rows;
    if (max_col < 0) bad_workbook(QStringLiteral("the sheet \"%1\" is empty").arg(sheet.name));

    auto raw_text = [&](const RawCell& c) -> QString {
        switch (c.kind) {
        case RawCell::Number: return number_text(c.num);
        case RawCell::DateSerial: return timestamp_text(serial_to_micros(c.num, info.date1904));
        case RawCell::DateMicros: return timestamp_text(c.micros);
        case RawCell::Bool: return c.num != 0 ? QStringLiteral("True") : QStringLiteral("False");
        case RawCell::SharedStr: return sst[static_cast<size_t>(c.str)];
        case RawCell::PoolStr:
        case RawCell::Error: return pool[static_cast<size_t>(c.str)];
        default: return {};
        }
    };
    auto is_missing = [&](const RawCell& c) {
        if (c.kind == RawCell::Empty) return true;
        if (c.kind == RawCell::SharedStr || c.kind == RawCell::PoolStr || c.kind == RawCell::Error)
            return na_texts().contains(raw_text(c));
        return false;
    };

    // Header names: blanks become "Unnamed: <i>", repeats are numbered as pandas does.
    QHash<QString, int> seen;
    const int ncols = max_col - min_col + 1;
    table.columns.resize(static_cast<size_t>(ncols));
    for (int i = 0; i < ncols; ++i) {
        const size_t src = static_cast<size_t>(min_col + i);
        QString name = src < header.size() ? raw_text(header[src]) : QString();
        if (name.isEmpty()) name = QStringLiteral("Unnamed: %1").arg(i);
        int count = seen.value(name, 0);
        while (count > 0) {
            seen[name] = count + 1;
            name = QStringLiteral("%1.%2").arg(name, QString::number(count));
            count = seen.value(name, 0);
        }
        seen[name] = count + 1;
        table.columns[static_cast<size_t>(i)].name = name;
    }
    {
        QStringList names;
        for (const XlsxColumn& c : table.columns) names << c.name;
        names = detail::engine_unique_names(names);
        for (int i = 0; i < ncols; ++i) table.columns[static_cast<size_t>(i)].name = names[i];
    }

    const size_t n = static_cast<size_t>(data_rows);
    for (int i = 0; i < ncols; ++i) {
        const size_t src = static_cast<size_t>(min_col + i);
        std::vector<RawCell> empty;
        std::vector<RawCell>& cells = src < cols.size() ? cols[src] : empty;
        cells.resize(n);
        XlsxColumn& out = table.columns[static_cast<size_t>(i)];

        bool any = false, all_num = true, all_int = true, all_bool = true, all_date = true;
        for (const RawCell& c : cells) {
            if (is_missing(c)) continue;
            any = true;
            const bool num = c.kind == RawCell::Number;
            const bool date = c.kind == RawCell::DateSerial || c.kind == RawCell::DateMicros;
            all_num = all_num && num;
            all_int = all_int && num && is_integral(c.num);
            all_bool = all_bool && c.kind == RawCell::Bool;
            all_date = all_date && date;
        }
        out.valid.resize(n);
        if (!any || (all_num && !all_int)) {
            out.type = XlsxColumn::Type::Float64;
            out.doubles.resize(n);
            for (size_t r = 0; r < n; ++r) {
                const bool ok = !is_missing(cells[r]) && !std::isnan(cells[r].num);
                out.valid[r] = ok;
                out.doubles[r] = ok ? cells[r].num : 0.0;
            }
        } else if (all_num || all_bool || all_date) {
            out.type = all_num ? XlsxColumn::Type::Int64 : all_bool ? XlsxColumn::Type::Bool : XlsxColumn::Type::Timestamp;
            out.ints.resize(n);
            for (size_t r = 0; r < n; ++r) {
                const RawCell& c = cells[r];
                const bool ok = !is_missing(c);
                out.valid[r] = ok;
                if (!ok) continue;
                if (c.kind == RawCell::DateSerial) out.ints[r] = serial_to_micros(c.num, info.date1904);
                else if (c.kind == RawCell::DateMicros) out.ints[r] = c.micros;
                else out.ints[r] = static_cast<qint64>(c.num);
            }
        } else {
            out.type = XlsxColumn::Type::Text;
            out.texts.reserve(static_cast<qsizetype>(n));
            for (size_t r = 0; r < n; ++r) {
                const bool ok = !is_missing(cells[r]);
                out.valid[r] = ok;
                out.texts.push_back(ok ? raw_text(cells[r]) : QString());
            }
        }
        cells.clear();
        cells.shrink_to_fit();
    }
    return table;
}

namespace {

// The row of a cell reference ("D3377", "$D$3377"); -1 when it is not one.
qint64 row_of(QStringView ref) {
    qsizetype i = 0;
    if (i < ref.size() && ref[i] == u'$') ++i;
    const qsizetype letters = i;
    while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128) ++i;
    if (i == letters) return -1;
    if (i < ref.size() && ref[i] == u'$') ++i;
    bool ok = false;
    const qint64 row = ref.mid(i).toLongLong(&ok);
    return ok && row >= 1 && row <= 1048576 && ref.mid(i).front().isDigit() ? row : -1;
}

}  // namespace

std::optional<qint64> xlsx_dimension_rows(const QString& path) {
    try {
        Workbook wb(path);
        const WorkbookInfo info = read_workbook_info(wb);
        if (info.visible.empty()) return std::nullopt;
        auto f = wb.open(info.visible.front().member);
        if (!f) return std::nullopt;
        // The element comes before the sheet's data; the head is parsed as far as it goes.
        const QByteArray head = f->read(kDimensionHeadBytes);
        QXmlStreamReader xml(head);
        while (!xml.atEnd() && !xml.hasError()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            if (xml.name() == QLatin1String("sheetData")) return std::nullopt;
            if (xml.name() != QLatin1String("dimension")) continue;
            const QStringView ref = xml.attributes().value(QLatin1String("ref"));
            const qsizetype colon = ref.indexOf(u':');
            if (colon < 0) return std::nullopt;  // one cell: an empty sheet as often as a full one
            const qint64 first = row_of(ref.left(colon)), last = row_of(ref.mid(colon + 1));
            if (first < 0 || last < first) return std::nullopt;
            return last - first;
        }
    } catch (const CoreError&) {
    }
    return std::nullopt;
}

}  // namespace vantoracore
