/*
 * Reads the first visible sheet of an .xlsx archive into typed columns by the rules of pandas and
 * openpyxl. read_xlsx first loads what cells refer to by index (the shared texts and the date
 * styles) together with the sheet list and the date system. It then streams the sheet once,
 * turning cells into RawCells and committing a row when its element ends. Column names and types
 * are settled after the last row, because a single cell can change the type of its whole column.
 * Refusals leave as CoreError, while xlsx_dimension_rows, which looks just at the head of the
 * sheet for a row count, answers with no value instead.
 */
#include "vantoracore/xlsx.h"
#include "sources/xlsx_xml.h"
#include "sources/column_names.h"

#include "vantoracore/errors.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QRegularExpression>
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
// A whole-number ratio of unpacked to packed size. Workbook::open applies it above 64 MiB
// unpacked, so a small but very repetitive part still opens.
constexpr quint64 kMaxRatio = 1000;

// Being noreturn, it lets callers use the value they have just checked without a return of their
// own.
[[noreturn]] void bad_workbook(const QString& reason) { throw CoreError(ErrorKind::ValueError, reason); }

// The match is exact, case and blanks included: "NULL" and "null" are missing, "Null" is text. The
// empty QString in the set makes an empty text a missing value as well.
const QSet<QString>& na_texts() {
    // pandas' default NA strings and None, as pandas 2 and the exported code (its NA_STRINGS) read them.
    static const QSet<QString> s = {QStringLiteral("None"),
        QString(), QStringLiteral("-1.#IND"), QStringLiteral("1.#QNAN"), QStringLiteral("1.#IND"),
        QStringLiteral("-1.#QNAN"), QStringLiteral("#N/A N/A"), QStringLiteral("#N/A"), QStringLiteral("N/A"),
        QStringLiteral("n/a"), QStringLiteral("NA"), QStringLiteral("<NA>"), QStringLiteral("#NA"),
        QStringLiteral("NULL"), QStringLiteral("null"), QStringLiteral("NaN"), QStringLiteral("-NaN"),
        QStringLiteral("nan"), QStringLiteral("-nan")};
    return s;
}

// Lays out the shortest digits that read back to the same double the way Python's repr does: plain
// notation for decimal exponents -4 to 15, exponent notation outside them. 1234.5 comes from
// to_chars as 1.2345e+03, so the digits are 12345 and exp is 3, and the point goes after the
// fourth digit.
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
            // 0.00012 has digits 12 and exp -4, so three zeros follow the point before the digits.
            out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        } else if (static_cast<int>(digits.size()) <= exp + 1) {
            // Too few digits to reach the point: 1500 has digits 15 and exp 3, so two zeros and
            // then ".0" are added.
            out = digits + std::string(static_cast<size_t>(exp + 1 - static_cast<int>(digits.size())), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." + digits.substr(static_cast<size_t>(exp + 1));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char e[16];
        // At least two exponent digits, as Python prints them: 1.5e-07, 1e+16.
        std::snprintf(e, sizeof e, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += e;
    }
    return QString::fromLatin1((neg ? "-" : "") + out);
}

QString timestamp_text(qint64 micros) {
    // Rounds down, also before 1970, so that frac stays within 0 to 999. For -1 this gives ms = -1
    // and frac = 999, which prints as 1969-12-31 23:59:59.999999; plain division would give ms = 0
    // and a negative fraction.
    const qint64 ms = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    const int frac = static_cast<int>(micros - ms * 1000);
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
    QString s = dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const int usec = dt.time().msec() * 1000 + frac;
    // Six digits or none, as str() of a Python datetime prints it.
    if (usec != 0) s += QStringLiteral(".%1").arg(usec, 6, 10, QLatin1Char('0'));
    return s;
}

// A cell's number format as openpyxl (pandas' workbook engine) judges it: a date format when its first section,
// quoted literals and bracketed parts other than [h], [m], [s] left out, holds one of d m h y s after a character
// other than a backslash. Such a cell's number is a date, a date-time or a time of day (`excel_serial`).
bool is_date_format(const QString& code) {
    if (code.isEmpty()) return false;
    // Without this, the d of a colour such as [Red] would pass for a day. The lookahead spares
    // [h], [mm] and the like, since those mark durations that do count as dates.
    static const QRegularExpression strip(QStringLiteral(R"re(".*?"|\[(?!hh?\]|mm?\]|ss?\])[^\]]*\])re"));
    // The letter needs a character before it, and that may itself be a date letter: in mm-dd-yy
    // the first m serves the second. An escaped \d is not counted.
    static const QRegularExpression letter(QStringLiteral(R"re([^\\][dmhysDMHYS])re"));
    QString first = code.section(u';', 0, 0);
    first.replace(strip, QString());
    return letter.match(first).hasMatch();
}

// The built-in format codes openpyxl knows; other built-in ids (the East Asian dates among them) have none.
QString builtin_format(int id) {
    switch (id) {
    case 0: return QStringLiteral("General");
    case 14: return QStringLiteral("mm-dd-yy");
    case 15: return QStringLiteral("d-mmm-yy");
    case 16: return QStringLiteral("d-mmm");
    case 17: return QStringLiteral("mmm-yy");
    case 18: return QStringLiteral("h:mm AM/PM");
    case 19: return QStringLiteral("h:mm:ss AM/PM");
    case 20: return QStringLiteral("h:mm");
    case 21: return QStringLiteral("h:mm:ss");
    case 22: return QStringLiteral("m/d/yy h:mm");
    case 45: return QStringLiteral("mm:ss");
    case 46: return QStringLiteral("[h]:mm:ss");
    case 47: return QStringLiteral("mmss.0");
    default: return {};  // the others hold no date letter
    }
}

// A cell as pandas' read_excel takes it from openpyxl: an error (and a date past Python's years) is a missing value,
// a number under a date format a date-time or a time of day, any other number a Python int when it is whole.
struct RawCell {
    // A default-made cell is Empty, and the resize() calls in read_xlsx rely on that to fill gaps.
    // Date is kept apart from DateTime because a column of dates alone ends up as text, while
    // dates beside date-times become timestamps.
    enum Kind : std::uint8_t { Empty, Missing, Number, Bool, SharedStr, PoolStr, Time, DateTime, Date };
    std::uint8_t kind = Empty;
    std::int32_t str = 0;  // shared string or pool index
    double num = 0;        // Number, Bool (0/1)
    qint64 micros = 0;     // Time: of the day; DateTime, Date: since the epoch
};

// Handles from open() read through m_zip, so the Workbook must outlive them. The archive has one
// current member at a time, and the readers below keep to that: each lets go of its handle before
// the next member is opened.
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
        // Member names are matched with case. Absence is reported as null rather than thrown,
        // because some parts are optional and the caller knows which.
        if (!m_zip.setCurrentFile(name, QuaZip::csSensitive)) return {};
        QuaZipFileInfo64 info;
        if (!m_zip.getCurrentFileInfo(&info)) bad_workbook(QStringLiteral("its member %1 cannot be read").arg(name));
        // Checked before anything is unpacked. A member of 100 MiB packed into 50 KiB has a ratio
        // of 2048 and is refused; the test for a packed size above 0 keeps the division valid.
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

// The parse loops end silently on an XML error, so each must be followed by this call; otherwise a
// damaged part would pass as a short one. Ending a loop early by choice sets no error and goes
// through.
void check_xml(const QXmlStreamReader& xml, const QString& member) {
    if (xml.hasError())
        bad_workbook(QStringLiteral("its member %1 is damaged (%2 at line %3)")
                         .arg(member, xml.errorString(), QString::number(xml.lineNumber())));
}

// Takes the text of nested elements too, where the default mode would raise an XML error on them.
// The reader is left on the element's end tag.
QString read_text_element(QXmlStreamReader& xml) {
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}


// The name is what messages and the result show; member is the path inside the archive.
struct SheetRef {
    QString name, member;
};

// Sheets stand in workbook order, so the front one is the sheet that gets read. date1904 selects
// the day from which excel_serial counts.
struct WorkbookInfo {
    std::vector<SheetRef> visible;
    bool date1904 = false;
};

QString resolve_target(const QString& target) {
    QString t = target;
    if (t.startsWith(u'/')) t = t.mid(1);
    else t = QStringLiteral("xl/") + t;
    const QStringList parts = t.split(u'/');
    // A path with an empty, "." or ".." part gives an empty result, and read_workbook_info leaves
    // such a sheet out of the list.
    for (const QString& p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String("..")) return {};
    return t;
}

// The relationships come first because the sheet elements name their member by relationship id.
// Their part may be absent; the workbook part may not.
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
            // Hidden sheets are counted as well, since the fallback member name goes by position
            // among all sheets: the third sheet falls back to xl/worksheets/sheet3.xml even when
            // the second is hidden.
            ++index;
            const auto state = a.value(QLatin1String("state"));
            if (!state.isEmpty() && state != QLatin1String("visible")) continue;
            QString rid;
            // name() is the attribute's local name, so this works under whatever prefix the file
            // gives the relationships namespace. The sheetId attribute has a different name and is
            // not caught.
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

// The limit is shown in whole millions, rounded down but at least 1: a budget of 2500000 reads "2
// million", one of 250000 reads "1 million".
[[noreturn]] void text_over_budget(qint64 budget) {
    throw CoreError(ErrorKind::ValueError, QStringLiteral("its text is too large to load once unpacked"),
                    QStringLiteral("the cells hold more than %1 million characters of text").arg(std::max<qint64>(1, budget / 1000000)));
}

// A position in the result is the number that a t="s" cell holds, so the order must be kept. A
// workbook without this part is valid and gives an empty list; a cell that still refers to a
// shared text is then refused in read_xlsx.
std::vector<QString> read_shared_strings(Workbook& wb, qint64 budget) {
    auto f = wb.open(QStringLiteral("xl/sharedStrings.xml"));
    if (!f) return {};
    QXmlStreamReader xml(f.get());
    bool over = false;
    std::vector<QString> out = xlsx_xml::read_shared_string_items(xml, budget, &over);
    // Asked before the XML check, so that going over the budget is reported as such.
    if (over) text_over_budget(budget);
    check_xml(xml, QStringLiteral("xl/sharedStrings.xml"));
    // openpyxl takes "x005F_" (the escape of an underscore) out of every shared text.
    for (QString& s : out)
        if (s.contains(QLatin1String("x005F_"))) s.remove(QStringLiteral("x005F_"));
    return out;
}

// Whether each cell style (cellXfs) is a date format, as openpyxl reads them: a format the workbook defines
// under an id wins over the built-in one of that id.
std::vector<std::uint8_t> read_dated_styles(Workbook& wb) {
    std::vector<std::uint8_t> out;
    auto f = wb.open(QStringLiteral("xl/styles.xml"));
    // With no styles part no style counts as dated, and numbers stay numbers.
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
                // The depth restricts the search to direct xf children of cellXfs. The styles part
                // holds xf elements in cellStyleXfs too, and counting those would shift the
                // positions that a cell's s attribute refers to.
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
    // Resolved after the whole part is read, so the result does not depend on where the numFmt
    // elements stand. With id 14 and no format of its own, the code is mm-dd-yy and the entry is
    // 1; an xf without an id counts as 0, General.
    out.reserve(xf_ids.size());
    for (int id : xf_ids) out.push_back(is_date_format(codes.contains(id) ? codes.value(id) : builtin_format(id)));
    return out;
}

constexpr qint64 kMicrosPerDay = 86400LL * 1000000;
// Python's datetime years (1 to 9999), in microseconds since the epoch.
constexpr qint64 kPyDatetimeMin = -719162LL * kMicrosPerDay;
// Day 2932897 after the epoch is 10000-01-01, so one microsecond less is the last moment of the
// year 9999.
constexpr qint64 kPyDatetimeMax = 2932897LL * kMicrosPerDay - 1;
// pandas' datetime64[ns] range, in whole microseconds.
constexpr qint64 kNanosRangeMicros = 9223372036854775LL;

// Python's divmod(v, 1.0) for a float.
void py_divmod_one(double v, double* day, double* fraction) {
    // fmod keeps the sign of v while Python's remainder takes the divisor's, hence the correction
    // below. For -0.25, mod goes from -0.25 to 0.75 and div from 0 to -1, which is 18:00 on the
    // day before.
    double mod = std::fmod(v, 1.0);
    double div = v - mod;
    if (mod != 0) {
        if (mod < 0) {
            mod += 1.0;
            div -= 1.0;
        }
    } else {
        mod = 0.0;
    }
    double floordiv;
    if (div != 0) {
        floordiv = std::floor(div);
        // v - mod may have been rounded to just below a whole number; this brings floor's result
        // back up.
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        // Keeps the sign of v on a zero day, as Python does.
        floordiv = std::copysign(0.0, v);
    }
    *day = floordiv;
    *fraction = mod;
}

// A number under a date format as openpyxl's from_excel makes it: the day's fraction rounded to the
// millisecond (half to even, as Python's round); a value from 0 up to a day a time of day, any other a
// date-time from 1899-12-30 (a day later below 60, the 1900 leap-year quirk) or 1904-01-01, so a duration past
// 24 hours too (`[h]:mm` 30:00 reads 1900-01-01 06:00:00); one past Python's years an error cell (missing).
RawCell excel_serial(double v, bool date1904) {
    // With the 1900 system 45292.5 splits into day 45292 and half a day. 45292 - 25569 = 19723
    // days after the epoch, so the cell is 2024-01-01 12:00:00. 0.75 is a time of day, 18:00:00.
    RawCell c;
    double day = 0, fraction = 0;
    py_divmod_one(v, &day, &fraction);
    const double ms = std::nearbyint(fraction * 86400.0 * 1000.0);
    // The test on ms catches a fraction that rounds up to a full day. 0.999999999 gives 86400000
    // ms, which is no time of day, so it goes on as a date-time and becomes 1900-01-01 00:00:00.
    if (v >= 0 && v < 1 && ms < 86400000.0) {
        c.kind = RawCell::Time;
        c.micros = static_cast<qint64>(ms) * 1000;
        return c;
    }
    // Serial 1 thus becomes 1900-01-01 and 59 becomes 1900-02-28. 60 is not shifted and gives
    // 1900-02-28 too, as Excel counts a 29 February that 1900 did not have; from 61, 1900-03-01,
    // the plain count is right.
    if (!date1904 && v > 0 && v < 60) day += 1;
    const double days = (date1904 ? -24107.0 : -25569.0) + day;
    // A coarse bound that must come before the conversion to qint64, which is undefined for a
    // double out of range. Written as a negation so that NaN, which an infinite v leads to, also
    // lands here.
    if (!(days > -800000.0 && days < 3000000.0)) {
        c.kind = RawCell::Missing;
        return c;
    }
    const qint64 micros = static_cast<qint64>(days) * kMicrosPerDay + static_cast<qint64>(ms) * 1000;
    // The exact limits of Python's datetime, tested once the value is a whole number of
    // microseconds.
    if (micros < kPyDatetimeMin || micros > kPyDatetimeMax) {
        c.kind = RawCell::Missing;
        return c;
    }
    c.kind = RawCell::DateTime;
    c.micros = micros;
    return c;
}

// A `t="d"` cell as openpyxl's from_ISO8601 reads it: a date, a time of day or a date-time, milliseconds at most;
// anything else (a duration, a value it refuses) stays the cell's text.
bool iso_cell(const QString& value, RawCell* c) {
    static const QRegularExpression iso(QStringLiteral(R"re(^(?:(\d{4})-(\d{2})-(\d{2}))?T?(?:(\d{2}):(\d{2})(?::(\d{2})(\.\d{1,3})?)?)?Z?)re"));
    const auto m = iso.match(value);
    // Every part of the pattern is optional, so it matches any text, even an empty one. Whether a
    // year or an hour was captured is what decides.
    const bool date = m.hasMatch() && !m.captured(1).isEmpty(), time = m.hasMatch() && !m.captured(4).isEmpty();
    if (!date && !time) return false;
    qint64 of_day = 0;
    if (time) {
        const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), sec = m.captured(6).toInt();
        if (h > 23 || mi > 59 || sec > 59) return false;
        qint64 us = 0;
        // The captured fraction includes its point: ".250" reads as 0.25 and gives 250000
        // microseconds.
        if (!m.captured(7).isEmpty()) us = static_cast<qint64>(m.captured(7).toDouble() * 1000000.0);
        of_day = ((h * 60LL + mi) * 60 + sec) * 1000000 + us;
    }
    if (!date) {
        c->kind = RawCell::Time;
        c->micros = of_day;
        return true;
    }
    // QDate turns down days that do not exist, such as 2024-02-30; the caller then keeps the cell
    // as text.
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!d.isValid() || d.year() < 1) return false;
    c->kind = time ? RawCell::DateTime : RawCell::Date;
    c->micros = QDate(1970, 1, 1).daysTo(d) * kMicrosPerDay + of_day;
    return true;
}

// A text cell as pandas' parser takes it: a missing-value word, a number (its float parser: blanks around,
// a sign, digits with one point, an exponent; inf and infinity in any case; no digit groups, no overflow),
// a true/false word, or text.
struct TextClass {
    // Str is the default, so in classify_text a bare return of an untouched result means "plain
    // text".
    enum Kind : std::uint8_t { Missing, Int, UInt, Float, True, False, Str };
    std::uint8_t kind = Str;
    double num = 0;
    // For UInt the bit pattern is kept, so 18446744073709551615 is stored as -1. Read it back
    // through quint64 and look at kind first.
    qint64 i = 0;  // Int; UInt as its bits
};

// The ASCII blanks alone. A no-break space is not trimmed, and classify_text then takes the text
// as no number.
bool ascii_space(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// The order matters: missing words and true/false words are compared untrimmed, then the text is
// trimmed and its shape is checked by hand before from_chars gets to see it. The hand check
// settles what counts as a number and whether it is whole.
TextClass classify_text(const QString& s) {
    TextClass out;
    if (na_texts().contains(s)) {
        out.kind = TextClass::Missing;
        return out;
    }
    if (s == QLatin1String("True") || s == QLatin1String("TRUE") || s == QLatin1String("true")) {
        out.kind = TextClass::True;
        return out;
    }
    if (s == QLatin1String("False") || s == QLatin1String("FALSE") || s == QLatin1String("false")) {
        out.kind = TextClass::False;
        return out;
    }
    // Text beyond 400 characters is taken as text without trying to read a number in it.
    if (s.size() > 400) return out;
    // Compared before trimming: "Infinity" is a float, but " inf" with a blank goes on to the scan
    // below, has no digits and stays text.
    const QString lower = s.toLower();
    if (lower == QLatin1String("inf") || lower == QLatin1String("+inf") || lower == QLatin1String("infinity") ||
        lower == QLatin1String("+infinity") || lower == QLatin1String("-inf") || lower == QLatin1String("-infinity")) {
        out.kind = TextClass::Float;
        out.num = lower.startsWith(u'-') ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return out;
    }
    qsizetype b = 0, e = s.size();
    while (b < e && ascii_space(s[b].unicode())) ++b;
    while (e > b && ascii_space(s[e - 1].unicode())) --e;
    std::string t;
    t.reserve(static_cast<size_t>(e - b));
    for (qsizetype i = b; i < e; ++i) {
        const char16_t c = s[i].unicode();
        if (c > 127) return out;
        t += static_cast<char>(c);
    }
    size_t p = 0;
    const bool neg = p < t.size() && t[p] == '-';
    if (p < t.size() && (t[p] == '+' || t[p] == '-')) ++p;
    const size_t digits_at = p;
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    size_t digits = p - digits_at;
    bool whole = true;
    // Digits are counted on both sides of the point, so "5." and ".5" are numbers while "." alone
    // is text. A point makes the value a float even when nothing follows it.
    if (p < t.size() && t[p] == '.') {
        whole = false;
        const size_t f = ++p;
        while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
        digits += p - f;
    }
    if (digits == 0) return out;
    // The exponent needs a digit, so "1e" is text. "1e3" is a float, not a whole number.
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        size_t q = p + 1;
        if (q < t.size() && (t[q] == '+' || t[q] == '-')) ++q;
        const size_t x = q;
        while (q < t.size() && t[q] >= '0' && t[q] <= '9') ++q;
        if (q == x) return out;
        whole = false;
        p = q;
    }
    // Anything left over makes it text: "1,234" stops at the comma, "12 kg" at the blank.
    if (p != t.size()) return out;
    // from_chars takes a leading minus but no plus. t has at least one digit here, so t[0] exists.
    const char* first = t.data() + (t[0] == '+' ? 1 : 0);
    double v = 0;
    const auto r = std::from_chars(first, t.data() + t.size(), v);
    // from_chars does not say in which direction it failed, so strtod is asked: "1e999" gives
    // infinity and stays text, "1e-999" gives a value near 0 and becomes the float 0.
    if (r.ec == std::errc::result_out_of_range) {
        // An underflow reads 0, an overflow is no number.
        if (whole || std::fabs(std::strtod(first, nullptr)) > 1) return out;
        v = 0;
    } else if (r.ec != std::errc() || std::isinf(v)) {
        return out;
    }
    out.num = v;
    if (!whole) {
        out.kind = TextClass::Float;
        return out;
    }
    // Python's int() of the digits: int64, else uint64, else no number (pandas: "Integer out of range").
    unsigned __int128 mag = 0;
    // A whole text holds nothing but digits from digits_at on. The magnitude is built apart from
    // the double because a double loses digits above 2^53, and stopping past 2^64 keeps the
    // 128-bit sum from overflowing on long texts.
    for (size_t i = digits_at; i < t.size(); ++i) {
        mag = mag * 10 + static_cast<unsigned>(t[i] - '0');
        if (mag > (static_cast<unsigned __int128>(1) << 64)) return TextClass{};
    }
    if (neg) {
        // 2^63 itself is allowed, since -9223372036854775808 fits an int64. One further down is
        // text.
        if (mag > (static_cast<unsigned __int128>(1) << 63)) return TextClass{};
        out.kind = TextClass::Int;
        out.i = mag == 0 ? 0 : static_cast<qint64>(-static_cast<__int128>(mag));
    } else if (mag <= static_cast<unsigned __int128>(std::numeric_limits<qint64>::max())) {
        out.kind = TextClass::Int;
        out.i = static_cast<qint64>(mag);
    } else if (mag <= std::numeric_limits<quint64>::max()) {
        // "9223372036854775808" is the first value to land here.
        out.kind = TextClass::UInt;
        out.i = static_cast<qint64>(static_cast<quint64>(mag));
    } else {
        return TextClass{};
    }
    return out;
}

// A whole double as Python's int() prints it, every digit.
QString whole_digits(double v) {
    // The largest double has 309 digits before the point, so 400 characters with a sign are
    // enough.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

// A number cell as str() prints pandas' value: a whole number as an int, any other as a float's repr.
QString py_number_text(double v) {
    // Replacing zero by 0.0 drops the sign of -0.0, as an int has none. 2.0 prints as "2", 2.5 as
    // "2.5".
    if (std::isfinite(v) && v == std::floor(v)) return whole_digits(v == 0 ? 0.0 : v);
    return float_repr(v);
}

// Date cells hold whole days, so the division leaves no remainder, before 1970 either.
QString date_text(qint64 micros) {
    return QDateTime::fromMSecsSinceEpoch(micros / 1000, QTimeZone::utc()).date().toString(QStringLiteral("yyyy-MM-dd"));
}

// 37815250000 is 37815 seconds and 250000 microseconds, which prints as 10:30:15.250000.
QString of_day_text(qint64 micros) {
    const qint64 s = micros / 1000000, us = micros % 1000000;
    QString t = QStringLiteral("%1:%2:%3")
                    .arg(s / 3600, 2, 10, QLatin1Char('0'))
                    .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                    .arg(s % 60, 2, 10, QLatin1Char('0'));
    if (us) t += QStringLiteral(".%1").arg(us, 6, 10, QLatin1Char('0'));
    return t;
}

// Succeeds when the text after leading blanks is one number to its last character. What it turns
// down is not lost: "12 " or "+5" goes into the pool as text, and classify_text still reads it as
// a number when the column is typed.
bool parse_double(QStringView text, double* out) {
    const QByteArray b = text.toLatin1();
    const char* begin = b.constData();
    const char* end = begin + b.size();
    while (begin < end && *begin == ' ') ++begin;
    auto res = std::from_chars(begin, end, *out);
    return res.ec == std::errc() && res.ptr == end;
}

}  // namespace

// A negative text_budget or max_data_rows means no limit. max_data_rows counts rows after the
// header, with blank rows inside the data among them.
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
    // Charged per cell, not per distinct text: a shared text of 20 characters used by 1000000
    // cells costs 20000000. A small file can therefore go over the budget although its shared
    // texts alone did not.
    auto spend = [&](qint64 n) {
        text_chars += n;
        if (text_budget >= 0 && text_chars > text_budget) text_over_budget(text_budget);
    };
    const std::vector<std::uint8_t> dated = read_dated_styles(wb);

    auto f = wb.open(sheet.member);
    if (!f) bad_workbook(QStringLiteral("the sheet \"%1\" is missing from the workbook").arg(sheet.name));

    std::vector<QString> pool;  // inline strings, formula strings and texts of cells no kind reads
    // Cells wait here until the row ends, since only then is it known whether the row is blank,
    // the header or data.
    std::vector<std::pair<int, RawCell>> row_cells;
    // Indexed by the sheet's own column number, starting at 0 for A. A column is as long as its
    // last stored value requires and is brought to full length when it is typed.
    std::vector<std::vector<RawCell>> cols;
    std::vector<RawCell> header;
    bool have_header = false;
    qint64 data_rows = 0, blank_rows = 0;  // blank rows after the header not yet followed by data
    qint64 last_row = 0;    // the sheet's row number of the last row read (rows the sheet leaves out are blank)
    qint64 header_row = 0;
    // The span of columns that hold a value. max_col stays -1 until the first such cell, which is
    // how an empty sheet is recognised.
    int min_col = std::numeric_limits<int>::max(), max_col = -1;

    // An error cell counts as content: a row with nothing but #N/A in it is kept as a row of
    // missing values, while a row of empty texts is blank.
    auto cell_empty = [&](const RawCell& c) {
        if (c.kind == RawCell::Empty) return true;
        if (c.kind == RawCell::SharedStr) return sst[static_cast<size_t>(c.str)].isEmpty();
        if (c.kind == RawCell::PoolStr) return pool[static_cast<size_t>(c.str)].isEmpty();
        return false;
    };

    // A blank row inside the data is a row of missing values, as pandas reads it; blank rows after the last
    // data row are dropped, and so are those above the header (the first row that holds a value).
    auto commit_row = [&]() {
        bool any = false;
        for (const auto& [col, cell] : row_cells)
            if (!cell_empty(cell)) {
                any = true;
                // Empty cells, such as those that carry just a style, do not widen the table.
                min_col = std::min(min_col, col);
                max_col = std::max(max_col, col);
            }
        if (!any) {
            if (have_header) ++blank_rows;
            row_cells.clear();
            return;
        }
        if (!have_header) {
            for (const auto& [col, cell] : row_cells) {
                if (static_cast<int>(header.size()) <= col) header.resize(static_cast<size_t>(col) + 1);
                header[static_cast<size_t>(col)] = cell;
            }
            have_header = true;
            header_row = last_row;
        } else {
            // Keeps the blank rows within the limit. With a limit of 10, 8 rows stored and 5 blank
            // ones waiting, 2 are added; data_rows is then 10 and the row itself is left out.
            if (max_data_rows >= 0) blank_rows = std::min(blank_rows, max_data_rows - data_rows);
            data_rows += blank_rows;
            blank_rows = 0;
            if (max_data_rows < 0 || data_rows < max_data_rows) {
                for (const auto& [col, cell] : row_cells) {
                    if (cell.kind == RawCell::Empty) continue;
                    if (static_cast<int>(cols.size()) <= col) cols.resize(static_cast<size_t>(col) + 1);
                    auto& v = cols[static_cast<size_t>(col)];
                    // Gaps are filled when a value arrives. A column whose first value is in the
                    // fifth data row has data_rows = 4 here, gets four Empty cells and takes the
                    // value at index 4.
                    if (static_cast<qint64>(v.size()) < data_rows) v.resize(static_cast<size_t>(data_rows));
                    v.push_back(cell);
                }
                ++data_rows;
            }
        }
        row_cells.clear();
    };

    // The budget is charged before the text is stored, so a text that goes over it is not added.
    auto pooled = [&](const QString& text) {
        RawCell c;
        spend(text.size());
        c.kind = RawCell::PoolStr;
        c.str = static_cast<std::int32_t>(pool.size());
        pool.push_back(text);
        return c;
    };

    QXmlStreamReader xml(f.get());
    bool in_data = false;
    // Cells may leave out their reference; such a cell follows the one before it in its row.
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
                bool ok = false;
                const qint64 r = xml.attributes().value(QLatin1String("r")).toLongLong(&ok);
                // Rows the sheet skips are counted by the gap in the numbers: row 9 after row 5
                // adds 9 - 5 - 1 = 3. A number above the last row an Excel sheet can have is not
                // counted, so it cannot add a flood of blank rows.
                if (ok && r > last_row + 1 && r <= 1048576 && have_header) blank_rows += r - last_row - 1;
                // A row without a number, or with one that does not rise, is taken as the next
                // row.
                last_row = ok && r > last_row ? r : last_row + 1;
            } else if (in_data && name == QLatin1String("c")) {
                const auto a = xml.attributes();
                const auto ref = a.value(QLatin1String("r"));
                int col = ref.isEmpty() ? next_col : column_of(ref);
                // 16383 is column XFD, the last one of an Excel sheet. The column number later
                // sizes vectors, so it is held in range here.
                if (col < 0 || col > 16383) bad_workbook(QStringLiteral("a cell reference of the sheet is not valid"));
                next_col = col + 1;
                const QString type = a.value(QLatin1String("t")).toString();
                const int style = a.value(QLatin1String("s")).toInt();
                RawCell cell;
                QString value;
                bool has_value = false;
                const bool inline_text = type == QLatin1String("inlineStr");
                // Consumes the whole cell up to its end tag. Children are read or skipped entire,
                // so the first closing c is this cell's own and the outer loop goes on after it.
                while (!xml.atEnd() && !xml.hasError()) {
                    const auto t2 = xml.readNext();
                    if (t2 == QXmlStreamReader::StartElement) {
                        if (xml.name() == QLatin1String("v") && !inline_text) {
                            value = read_text_element(xml);
                            // An empty v element is the same as none and leaves the cell Empty.
                            has_value = !value.isEmpty();
                        } else if (xml.name() == QLatin1String("is") && inline_text) {
                            value = read_rich_text(xml);
                            has_value = true;
                        } else {
                            xml.skipCurrentElement();  // formulas (their cached value is read) and extensions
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
                        // The cell keeps the index, so a text that many cells share is held once
                        // while the sheet is read.
                        cell.kind = RawCell::SharedStr;
                        cell.str = static_cast<std::int32_t>(idx);
                        spend(sst[static_cast<size_t>(idx)].size());
                    } else if (inline_text || type == QLatin1String("str")) {
                        // "str" is the text result of a formula, stored in the cell itself and not
                        // among the shared texts.
                        cell = pooled(value);
                    } else if (type == QLatin1String("b")) {
                        cell.kind = RawCell::Bool;
                        cell.num = value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("true");
                    } else if (type == QLatin1String("e")) {
                        cell.kind = RawCell::Missing;  // #DIV/0!, #N/A, #VALUE!, ...: pandas reads every error as NaN
                    } else if (type == QLatin1String("d")) {
                        // A date that iso_cell turns down is kept as it was written.
                        if (!iso_cell(value, &cell)) cell = pooled(value);
                    } else {
                        // Cells of type "n", without a type or of an unknown type are read as
                        // numbers, and as text when that fails.
                        double d = 0;
                        if (!parse_double(value, &d)) {
                            cell = pooled(value);
                        } else if (std::isnan(d)) {
                            cell.kind = RawCell::Missing;
                        } else if (style >= 0 && style < static_cast<int>(dated.size()) && dated[static_cast<size_t>(style)]) {
                            cell = excel_serial(d, info.date1904);
                        } else {
                            cell.kind = RawCell::Number;
                            cell.num = d;
                        }
                    }
                }
                row_cells.emplace_back(col, cell);
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            if (in_data && xml.name() == QLatin1String("row")) {
                commit_row();
                // The rest of the sheet is then not parsed, so the column types rest on the rows
                // read up to here.
                if (max_data_rows >= 0 && data_rows >= max_data_rows) break;
            } else if (xml.name() == QLatin1String("sheetData")) in_data = false;
        }
    }
    check_xml(xml, sheet.member);

    XlsxTable table;
    table.sheet_name = sheet.name;
    table.row_count = data_rows;
    if (max_col < 0) bad_workbook(QStringLiteral("the sheet \"%1\" is empty").arg(sheet.name));
    if (header_row > 1 || min_col > 0) {
        QString letters;
        // Column letters count in base 26 without a zero, hence the c - 1. For min_col = 27, c =
        // 28 gives B, then c = 1 gives A, so the result is AB.
        for (int c = min_col + 1; c > 0; c = (c - 1) / 26) letters.prepend(QChar(u'A' + (c - 1) % 26));
        table.notes << QStringLiteral("The sheet's table starts at %1, below blank rows or right of blank columns: read from there "
                                      "(its header on row %2), where pandas' read_excel reads the sheet from A1. The exported code "
                                      "reads it as loaded.")
                           .arg(letters + QString::number(header_row), QString::number(header_row));
    }

    // Each shared text's reading, once.
    std::vector<TextClass> sst_class(sst.size());
    // A flag of its own, because the default TextClass means plain text and cannot double as "not
    // read yet".
    std::vector<std::uint8_t> sst_known(sst.size(), 0);
    // Texts from the pool are classified again at each call; only shared ones are remembered.
    auto text_class = [&](const RawCell& c) -> TextClass {
        if (c.kind == RawCell::PoolStr) return classify_text(pool[static_cast<size_t>(c.str)]);
        const size_t i = static_cast<size_t>(c.str);
        if (!sst_known[i]) {
            sst_class[i] = classify_text(sst[i]);
            sst_known[i] = 1;
        }
        return sst_class[i];
    };
    auto cell_text = [&](const RawCell& c) -> QString {
        switch (c.kind) {
        case RawCell::Number: return py_number_text(c.num);
        case RawCell::Bool: return c.num != 0 ? QStringLiteral("True") : QStringLiteral("False");
        case RawCell::SharedStr: return sst[static_cast<size_t>(c.str)];
        case RawCell::PoolStr: return pool[static_cast<size_t>(c.str)];
        case RawCell::Time: return of_day_text(c.micros);
        case RawCell::DateTime: return timestamp_text(c.micros);
        case RawCell::Date: return date_text(c.micros);
        default: return {};
        }
    };

    // Header names: blanks (and errors) become "Unnamed: <i>", repeats are numbered as pandas does.
    QHash<QString, int> seen;
    const int ncols = max_col - min_col + 1;
    table.columns.resize(static_cast<size_t>(ncols));
    // Three columns named a become a, a.1 and a.2. With a, a.1 and a, the third would be a.1,
    // which is taken, so the loop goes on to a.1.1.
    for (int i = 0; i < ncols; ++i) {
        const size_t src = static_cast<size_t>(min_col + i);
        QString name = src < header.size() ? cell_text(header[src]) : QString();
        // The number counts from the table's first column, not from the sheet's column A.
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
        // Passed as one list and taken back by position, so the result must keep both order and
        // length.
        names = detail::engine_unique_names(names);
        for (int i = 0; i < ncols; ++i) table.columns[static_cast<size_t>(i)].name = names[i];
    }

    // Each column takes the type pandas' parser gives its values: numbers (whole numbers, floats, booleans and
    // texts that read as numbers) int64, uint64 or float64 (float64 with a missing value), booleans alone bool,
    // date-times (dates among them) datetime64 within its range, anything else text as str() prints each value.
    const size_t n = static_cast<size_t>(data_rows);
    for (int i = 0; i < ncols; ++i) {
        const size_t src = static_cast<size_t>(min_col + i);
        std::vector<RawCell> empty;
        // A column with a header but no values may lie past the end of cols; it is then typed from
        // an empty list filled with missing cells.
        std::vector<RawCell>& cells = src < cols.size() ? cols[src] : empty;
        cells.resize(n);
        XlsxColumn& out = table.columns[static_cast<size_t>(i)];

        // One pass gathers what the column holds, and the type follows from these flags alone.
        // `other` covers values that are neither numbers nor booleans, dates and times among them;
        // `words` is set by texts such as "true". The two all_ flags start true and are cleared by
        // the first value that does not fit.
        bool missing = false, other = false, floats = false, ints = false, uints = false, negative = false, bools = false,
             words = false, stamps = false, out_of_range = false, all_bool = true, all_stamp = true;
        qint64 nones = 0;
        for (const RawCell& c : cells) {
            switch (c.kind) {
            case RawCell::Empty:
            // Leaves the all_ flags alone: a date-time column with gaps stays a timestamp column.
            case RawCell::Missing: missing = true; continue;
            case RawCell::Number:
                all_stamp = all_bool = false;
                if (c.num != std::floor(c.num) || !std::isfinite(c.num)) floats = true;
                else if (c.num >= 9223372036854775808.0) {
                    // From 2^63 up to below 2^64 a whole number fits uint64 but not int64; beyond
                    // that it counts as a float.
                    if (c.num < 18446744073709551616.0) uints = true;
                    else floats = true;
                } else if (c.num < -9223372036854775808.0) floats = true;
                else {
                    ints = true;
                    negative = negative || c.num < 0;
                }
                break;
            case RawCell::Bool: bools = true; all_stamp = false; break;
            case RawCell::SharedStr:
            case RawCell::PoolStr: {
                const TextClass t = text_class(c);
                if (t.kind == TextClass::Missing) {
                    missing = true;
                    if (cell_text(c) == QLatin1String("None")) ++nones;
                    continue;
                }
                all_stamp = false;
                if (t.kind == TextClass::Str) other = true, all_bool = false;
                else if (t.kind == TextClass::True || t.kind == TextClass::False) words = true;
                else {
                    all_bool = false;
                    if (t.kind == TextClass::Float) floats = true;
                    else if (t.kind == TextClass::UInt) uints = true;
                    else ints = true, negative = negative || t.i < 0;
                }
                break;
            }
            case RawCell::Time: other = true; all_bool = all_stamp = false; break;
            case RawCell::DateTime:
            case RawCell::Date:
                // Setting `other` takes the column off the numeric path, so it becomes a timestamp
                // column or text.
                other = true;
                all_bool = false;
                stamps = stamps || c.kind == RawCell::DateTime;  // dates alone stay datetime.date objects
                out_of_range = out_of_range || c.micros < -kNanosRangeMicros || c.micros > kNanosRangeMicros;
                break;
            default: break;
            }
        }
        // The negated part is the same condition as uint_conflict below. In that case None is kept
        // as text and the note would be false, so the two must change together.
        if (nones > 0 && !(!other && !words && uints && (missing || negative)))
            table.notes << QStringLiteral("Column %1: the word None was read as a missing value (%2 %3), as pandas 2 reads it; "
                                          "pandas 1.5 keeps it as text.")
                               .arg(out.name, QString::number(nones), nones == 1 ? QStringLiteral("cell") : QStringLiteral("cells"));
        out.valid.resize(n);
        const bool numeric = !other && !words;
        // pandas keeps whole numbers past int64 beside a negative one or a missing value as they are (objects).
        const bool uint_conflict = numeric && uints && (missing || negative);
        enum { AsFloat, AsInt, AsUInt, AsBool, AsStamp, AsText } as = AsText;
        // 1 and 2 give int64, 1 and a gap float64, True and 1 int64 with the values 1 and 1.
        // Booleans with a gap, and columns with no value at all, become float64.
        if (numeric && !uint_conflict) as = floats || missing ? AsFloat : ints || uints ? (uints ? AsUInt : AsInt) : bools ? AsBool : AsFloat;
        else if (!numeric && all_bool && !missing) as = AsBool;
        else if (!numeric && all_stamp && stamps && !out_of_range) as = AsStamp;
        // Booleans and true/false words with a missing value: pandas' objects True and False.
        const bool bool_texts = !numeric && all_bool && missing;
        // Beside whole numbers past int64 pandas keeps every value as read, NA texts too (blanks missing all the same).
        auto is_missing = [&](const RawCell& c) {
            if (c.kind == RawCell::Empty || c.kind == RawCell::Missing) return true;
            if (c.kind == RawCell::SharedStr || c.kind == RawCell::PoolStr)
                return uint_conflict ? cell_empty(c) : text_class(c).kind == TextClass::Missing;
            return false;
        };

        // Gives the value in both forms and the caller uses the one its type needs. Whole texts
        // take iv from their digits, not from the double: "9007199254740993" would otherwise
        // become 9007199254740992.
        auto number_of = [&](const RawCell& c, double* d, qint64* iv) {
            if (c.kind == RawCell::Number || c.kind == RawCell::Bool) {
                *d = c.num;
                *iv = c.num >= 9223372036854775808.0 ? static_cast<qint64>(static_cast<quint64>(c.num)) : static_cast<qint64>(c.num);
                return;
            }
            const TextClass t = text_class(c);
            *d = t.kind == TextClass::True ? 1.0 : t.kind == TextClass::False ? 0.0 : t.num;
            *iv = t.kind == TextClass::Int || t.kind == TextClass::UInt ? t.i : static_cast<qint64>(*d);
        };
        if (as == AsFloat) {
            out.type = XlsxColumn::Type::Float64;
            out.doubles.resize(n);
            for (size_t r = 0; r < n; ++r) {
                // A missing cell keeps its place with the value 0, so valid must be read along
                // with doubles.
                const bool ok = !is_missing(cells[r]);
                out.valid[r] = ok;
                double d = 0;
                qint64 iv = 0;
                if (ok) number_of(cells[r], &d, &iv);
                out.doubles[r] = d;
            }
        } else if (as == AsInt || as == AsUInt || as == AsBool || as == AsStamp) {
            out.type = as == AsInt ? XlsxColumn::Type::Int64 : as == AsUInt ? XlsxColumn::Type::UInt64
                     : as == AsBool ? XlsxColumn::Type::Bool : XlsxColumn::Type::Timestamp;
            // One vector serves four types: int64 values, uint64 values as their bits, booleans as
            // 0 or 1 and timestamps as microseconds since the epoch. Missing cells stay 0.
            out.ints.resize(n);
            for (size_t r = 0; r < n; ++r) {
                const RawCell& c = cells[r];
                const bool ok = !is_missing(c);
                out.valid[r] = ok;
                if (!ok) continue;
                double d = 0;
                qint64 iv = 0;
                if (as == AsStamp) iv = c.micros;
                else number_of(c, &d, &iv);
                out.ints[r] = iv;
            }
        } else {
            out.type = XlsxColumn::Type::Text;
            out.texts.reserve(static_cast<qsizetype>(n));
            for (size_t r = 0; r < n; ++r) {
                const RawCell& c = cells[r];
                const bool ok = !is_missing(c);
                out.valid[r] = ok;
                if (!ok) {
                    // An empty entry keeps texts in step with valid.
                    out.texts.push_back(QString());
                } else if (bool_texts) {
                    // Goes through the number so that a word such as "TRUE" comes out as "True",
                    // like a boolean cell.
                    double d = 0;
                    qint64 iv = 0;
                    number_of(c, &d, &iv);
                    out.texts.push_back(d != 0 ? QStringLiteral("True") : QStringLiteral("False"));
                } else {
                    // Beside a text such as "abc", the number cells 1 and 2.5 become "1" and
                    // "2.5".
                    out.texts.push_back(cell_text(c));
                }
            }
        }
        // Each column's cells are given up as soon as it is converted, so raw and typed data do
        // not both exist for the whole table. clear() alone would keep the memory.
        cells.clear();
        cells.shrink_to_fit();
    }
    return table;
}

namespace {

// The row of a cell reference ("D3377", "$D$3377"); -1 when it is not one.
qint64 row_of(QStringView ref) {
    // "$D$3377" gives 3377. "3377" has no column and "D" no row, so both give -1.
    qsizetype i = 0;
    if (i < ref.size() && ref[i] == u'$') ++i;
    const qsizetype letters = i;
    while (i < ref.size() && ref[i].isLetter() && ref[i].unicode() < 128) ++i;
    if (i == letters) return -1;
    if (i < ref.size() && ref[i] == u'$') ++i;
    bool ok = false;
    const qint64 row = ref.mid(i).toLongLong(&ok);
    // toLongLong would also take a sign or a leading blank, hence the test for a digit. It comes
    // after ok, which is false for an empty rest, so front() has a character to look at.
    return ok && row >= 1 && row <= 1048576 && ref.mid(i).front().isDigit() ? row : -1;
}

}  // namespace

// Takes the sheet's word for its size instead of counting rows, so the figure is an estimate got
// without reading the cells. Whatever gets in the way, a file that is no workbook included, gives
// no value.
std::optional<qint64> xlsx_dimension_rows(const QString& path) {
    try {
        Workbook wb(path);
        const WorkbookInfo info = read_workbook_info(wb);
        if (info.visible.empty()) return std::nullopt;
        auto f = wb.open(info.visible.front().member);
        if (!f) return std::nullopt;
        // The element comes before the sheet's data; the head is parsed as far as it goes.
        const QByteArray head = f->read(kDimensionHeadBytes);
        // The head may end in the middle of an element. The XML error this causes just ends the
        // loop, and check_xml is left out on purpose so that the cut is not taken for damage.
        QXmlStreamReader xml(head);
        while (!xml.atEnd() && !xml.hasError()) {
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            // Once the data begins the element can no longer follow, so the search ends.
            if (xml.name() == QLatin1String("sheetData")) return std::nullopt;
            if (xml.name() != QLatin1String("dimension")) continue;
            const QStringView ref = xml.attributes().value(QLatin1String("ref"));
            const qsizetype colon = ref.indexOf(u':');
            if (colon < 0) return std::nullopt;  // one cell: an empty sheet as often as a full one
            const qint64 first = row_of(ref.left(colon)), last = row_of(ref.mid(colon + 1));
            if (first < 0 || last < first) return std::nullopt;
            // The header row is not counted: A1:D3377 gives 3377 - 1 = 3376 data rows.
            return last - first;
        }
    } catch (const CoreError&) {
    }
    return std::nullopt;
}

}  // namespace vantoracore
