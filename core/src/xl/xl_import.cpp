// Reading back a workbook written for spreadsheet data preparation and turning the user's edits into
// data-preparation commands. Only the workbook's known members are read, with size and ratio caps.
#include "vantoracore/engine.h"
#include "vantoracore/errors.h"
#include "sources/xlsx_xml.h"
#include "vantoracore/log.h"
#include "vantoracore/value.h"
#include "vantoracore/worksheet.h"
#include "vantoracore/xl.h"
#include "xl/xl_common.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>
#include <QXmlStreamReader>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <optional>

namespace vantoracore {

namespace {

using xlsx_xml::column_of;
using xlsx_xml::read_rich_text;

using namespace xl::detail;

// Members larger than this, or inflating far beyond their compressed size, are refused.
constexpr quint64 kMaxMemberBytes = 4ULL << 30;
// Up to 32 MiB a member is accepted whatever its ratio, since small repetitive XML can
// legitimately compress very well. Above that, a 40 MiB member stored in 100 KiB has a ratio of
// 409 and is refused.
constexpr quint64 kRatioCheckAbove = 32ULL << 20;
constexpr quint64 kMaxRatio = 200;

// Carries a complete sentence for the user. import_from_xl passes the message on unchanged,
// whereas a BadWorkbook message is only the reason and gets a prefix there.
class ImportUserError : public CoreError {
public:
    explicit ImportUserError(QString msg) : CoreError(ErrorKind::ValueError, std::move(msg)) {}
};

// A workbook that cannot be read: "Could not read <file>: <reason>".
class BadWorkbook : public CoreError {
public:
    // The reason must read as the end of a sentence, so it starts in lower case and names no file;
    // import_from_xl puts the file name in front of it.
    explicit BadWorkbook(QString reason) : CoreError(ErrorKind::ValueError, std::move(reason)) {}
};

// One parsed cell. num is meaningful for Number and for Bool (1 or 0), text for Text and Error.
// formula is independent of kind: a formula stored without a cached result is Empty with formula
// set, so code looking for content has to test both.
struct Cell {
    enum Kind : std::uint8_t { Empty, Number, Bool, Text, Error };
    Kind kind = Empty;
    bool formula = false;
    double num = 0;
    QString text;
};

struct Row {
    int index = 0;  // 0-based sheet row
    bool hidden = false;
    // at() relies on this order, so sort_cells must run after the last cell is added and before
    // the first lookup.
    std::vector<std::pair<int, Cell>> cells;  // (0-based column, cell), by column (file order among equals)
    // The first cell of the column: a binary search, so a wide row costs O(cells log cells), not O(cells^2).
    const Cell* at(int col) const {
        const auto it = std::lower_bound(cells.begin(), cells.end(), col,
                                         [](const std::pair<int, Cell>& e, int c) { return e.first < c; });
        // lower_bound lands on the first entry not below col, which may belong to a later column
        // or be the end, hence both tests. The pointer refers into cells and lasts as long as that
        // vector is left unmodified.
        return it != cells.end() && it->first == col ? &it->second : nullptr;
    }
    void sort_cells() {
        // The common case of cells already in column order costs one pass. The sort has to be
        // stable so that, when a column occurs twice in a row, at() still finds the one that came
        // first in the file.
        if (!std::is_sorted(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; }))
            std::stable_sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
};

// Asked between rows and cells: a large workbook can be abandoned while it is read.
using Interrupted = std::function<bool()>;

void check_interrupted(const Interrupted& interrupted) {
    // An empty callback means the read cannot be cancelled. The exception unwinds through the open
    // members up to import_from_xl, which reports a cancelled read.
    if (interrupted && interrupted()) throw InterruptedError();
}

struct SortKey {
    int col = 0;
    bool descending = false;
};

// What one worksheet part yields. Row and column numbers are all 0-based and absolute, and the
// rows stay in file order, which need not be contiguous because blank rows can be absent from the
// XML.
struct Sheet {
    std::vector<Row> rows;
    QSet<int> hidden_cols;
    std::vector<int> filter_cols;  // absolute columns with autofilter criteria
    std::vector<SortKey> sort;
};

class Archive {
public:
    // The returned files read through m_zip, so the Archive must outlive them. Members are read
    // one after another, each closed by its own scope before the next is opened, because they
    // share the archive's current-file position.
    explicit Archive(const QString& path) : m_zip(path) {
        if (!m_zip.open(QuaZip::mdUnzip)) throw BadWorkbook(QStringLiteral("it is not a spreadsheet workbook (.xlsx)"));
        m_zip.setFileNameCodec("UTF-8");
    }

    // A known member opened for streaming; null when absent.
    std::unique_ptr<QuaZipFile> open(const QString& name) {
        // Absence is not an error at this level: the callers decide. Shared strings and
        // relationships may be missing, while a missing workbook or sheet part is refused.
        if (!m_zip.setCurrentFile(name, QuaZip::csSensitive)) return {};
        QuaZipFileInfo64 info;
        if (!m_zip.getCurrentFileInfo(&info)) throw BadWorkbook(QStringLiteral("its part %1 cannot be read").arg(name));
        // The size limits are applied before the member is opened. The zero test comes before the
        // division it protects, and the division is integral, so a ratio of 200.9 still counts as
        // 200 and passes.
        if (info.uncompressedSize > kMaxMemberBytes ||
            (info.uncompressedSize > kRatioCheckAbove &&
             (info.compressedSize == 0 || info.uncompressedSize / info.compressedSize > kMaxRatio)))
            throw BadWorkbook(QStringLiteral("its part %1 is too large").arg(name));
        auto f = std::make_unique<QuaZipFile>(&m_zip);
        if (!f->open(QIODevice::ReadOnly)) throw BadWorkbook(QStringLiteral("its part %1 cannot be read").arg(name));
        return f;
    }

private:
    QuaZip m_zip;
};

// The read loops end both at the end of the document and at the first XML error, so this has to
// follow each loop to tell a complete part from a truncated or malformed one.
void check_xml(const QXmlStreamReader& xml, const QString& member) {
    if (xml.hasError()) throw BadWorkbook(QStringLiteral("its part %1 is damaged (line %2)").arg(member, QString::number(xml.lineNumber())));
}



struct SheetRef {
    QString name, member;
};

// Sheets in workbook order, by name; only members under xl/worksheets/ are accepted.
std::vector<SheetRef> read_sheets(Archive& ar) {
    // The pattern allows no further slash, so a sheet kept in another folder, such as a chart
    // sheet, does not match and is left out of the list.
    static const QRegularExpression member_re(QStringLiteral("^xl/worksheets/[A-Za-z0-9_.-]+\\.xml$"));
    QHash<QString, QString> rels;
    if (auto f = ar.open(QStringLiteral("xl/_rels/workbook.xml.rels"))) {
        QXmlStreamReader xml(f.get());
        while (!xml.atEnd() && !xml.hasError()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("Relationship")) {
                const auto a = xml.attributes();
                QString target = a.value(QLatin1String("Target")).toString();
                // Relationship targets are either absolute within the package or relative to the
                // xl folder. Both "/xl/worksheets/sheet1.xml" and "worksheets/sheet1.xml" become
                // "xl/worksheets/sheet1.xml", the form used for archive member names.
                target = target.startsWith(u'/') ? target.mid(1) : QStringLiteral("xl/") + target;
                rels.insert(a.value(QLatin1String("Id")).toString(), target);
            }
        }
        check_xml(xml, QStringLiteral("xl/_rels/workbook.xml.rels"));
    }
    auto f = ar.open(QStringLiteral("xl/workbook.xml"));
    if (!f) throw BadWorkbook(QStringLiteral("it is not a spreadsheet workbook (no workbook part)"));
    std::vector<SheetRef> out;
    QXmlStreamReader xml(f.get());
    int index = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("sheet")) continue;
        // Counted before any sheet is skipped, because the fallback member name below is built
        // from the position among all sheets of the workbook.
        ++index;
        const auto a = xml.attributes();
        QString rid;
        // The relationship id is written with a namespace prefix, usually r:id. name() gives the
        // local part, so the match works for any prefix and does not confuse it with sheetId.
        for (const auto& attr : a)
            if (attr.name() == QLatin1String("id")) rid = attr.value().toString();
        // Without a usable relationship the conventional name is tried: the second sheet becomes
        // xl/worksheets/sheet2.xml. Whether that member exists shows only when read_sheet opens
        // it.
        const QString member = rels.contains(rid) ? rels.value(rid) : QStringLiteral("xl/worksheets/sheet%1.xml").arg(index);
        if (!member_re.match(member).hasMatch() || member.contains(QLatin1String(".."))) continue;
        out.push_back({a.value(QLatin1String("name")).toString(), member});
    }
    check_xml(xml, QStringLiteral("xl/workbook.xml"));
    return out;
}

std::vector<QString> read_shared_strings(Archive& ar) {
    auto f = ar.open(QStringLiteral("xl/sharedStrings.xml"));
    // A workbook may keep its texts inline and have no shared table. The empty result then makes
    // any cell that does refer to a shared text fail the range check in read_sheet.
    if (!f) return {};
    QXmlStreamReader xml(f.get());
    std::vector<QString> out = xlsx_xml::read_shared_string_items(xml);
    check_xml(xml, QStringLiteral("xl/sharedStrings.xml"));
    return out;
}

// Streams one worksheet part into a Sheet in a single pass. The flags track which element the
// reader is inside, cells are read to their end by an inner loop, and cell order is settled once
// at the end.
Sheet read_sheet(Archive& ar, const SheetRef& ref, const std::vector<QString>& sst, const Interrupted& interrupted) {
    auto f = ar.open(ref.member);
    if (!f) throw BadWorkbook(QStringLiteral("the sheet %1 is missing").arg(ref.name));
    Sheet sheet;
    QXmlStreamReader xml(f.get());
    bool in_data = false, in_autofilter = false;
    // next_row and next_col supply positions for rows and cells without an r attribute: such an
    // element follows directly after the previous one. af_first_col is the left edge of the
    // current autofilter.
    int af_first_col = 0, next_row = 0, next_col = 0;
    // Points into sheet.rows, which may reallocate when a row is added. It is therefore set again
    // after each push_back and cleared at the row's end tag.
    Row* row = nullptr;
    qint64 tokens = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        // The callback is asked once in 4096 tokens of this loop, which keeps its cost small on
        // large sheets.
        if ((++tokens & 0xFFF) == 0) check_interrupted(interrupted);
        const auto tok = xml.readNext();
        if (tok == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("sheetData")) in_data = false;
            else if (xml.name() == QLatin1String("autoFilter")) in_autofilter = false;
            else if (xml.name() == QLatin1String("row")) row = nullptr;
            continue;
        }
        if (tok != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        const auto a = xml.attributes();
        if (name == QLatin1String("sheetData")) {
            in_data = true;
        } else if (name == QLatin1String("col") && !in_data) {
            // Column ranges are 1-based and inclusive, so min 3 and max 5 hide columns 2, 3 and 4.
            // The upper limit of 16384, the widest sheet, also bounds the loop over the range.
            const int lo = a.value(QLatin1String("min")).toInt(), hi = a.value(QLatin1String("max")).toInt();
            const auto h = a.value(QLatin1String("hidden"));
            if ((h == QLatin1String("1") || h == QLatin1String("true")) && lo >= 1 && hi >= lo && hi <= 16384)
                for (int c = lo; c <= hi; ++c) sheet.hidden_cols.insert(c - 1);
        } else if (in_data && name == QLatin1String("row")) {
            bool ok = false;
            const int r = a.value(QLatin1String("r")).toInt(&ok);
            Row nr;
            // A row numbered 7 gets index 6, and a following row without a number gets index 7. A
            // number that does not parse or is below 1 is treated like a missing one.
            nr.index = ok && r >= 1 ? r - 1 : next_row;
            // 1048575 is the last 0-based row of an .xlsx sheet. Staying within it also keeps the
            // next_row addition far from overflow.
            if (nr.index > 1048575) throw BadWorkbook(QStringLiteral("a row number of the sheet %1 is not valid").arg(ref.name));
            const auto h = a.value(QLatin1String("hidden"));
            nr.hidden = h == QLatin1String("1") || h == QLatin1String("true");
            next_row = nr.index + 1;
            next_col = 0;
            sheet.rows.push_back(std::move(nr));
            row = &sheet.rows.back();
        } else if (in_data && row && name == QLatin1String("c")) {
            const auto r = a.value(QLatin1String("r"));
            // After a cell in column 4, a cell without a reference goes to column 5. The count
            // restarts at 0 with each row.
            const int col = r.isEmpty() ? next_col : column_of(r);
            if (col < 0 || col > 16383) throw BadWorkbook(QStringLiteral("a cell reference of the sheet %1 is not valid").arg(ref.name));
            next_col = col + 1;
            const QString type = a.value(QLatin1String("t")).toString();
            Cell cell;
            QString value;
            bool has_value = false;
            // Consumes the cell up to its end tag, so the outer loop sees none of its children. An
            // XML error also ends the loop, and the check_xml call after the outer loop then
            // reports it.
            while (!xml.atEnd() && !xml.hasError()) {
                const auto t2 = xml.readNext();
                if (t2 == QXmlStreamReader::StartElement) {
                    if (xml.name() == QLatin1String("v")) {
                        value = xml.readElementText();
                        has_value = true;
                    } else if (xml.name() == QLatin1String("is")) {
                        value = read_rich_text(xml);
                        has_value = true;
                    } else {
                        // Only the presence of a formula matters later, so its text is skipped.
                        // The cached result still arrives through the v element, and the cell can
                        // be compared like any other.
                        if (xml.name() == QLatin1String("f")) cell.formula = true;
                        xml.skipCurrentElement();
                    }
                } else if (t2 == QXmlStreamReader::EndElement && xml.name() == QLatin1String("c")) {
                    break;
                }
            }
            if (has_value) {
                if (type == QLatin1String("s")) {
                    bool ok = false;
                    const qint64 idx = value.toLongLong(&ok);
                    // The index is checked as a signed 64-bit number before the cast; with a table
                    // of 10 texts, 0 to 9 are accepted, and 10, -1 or a non-number make the
                    // workbook unreadable.
                    if (!ok || idx < 0 || idx >= static_cast<qint64>(sst.size()))
                        throw BadWorkbook(QStringLiteral("a cell refers to a shared text that does not exist"));
                    cell.kind = Cell::Text;
                    cell.text = sst[static_cast<size_t>(idx)];
                } else if (type == QLatin1String("inlineStr") || type == QLatin1String("str") || type == QLatin1String("d")) {
                    // Dates stored as ISO text (type d) stay text here. How they are understood
                    // depends on the column's type, which is not known while a sheet is being
                    // read.
                    cell.kind = Cell::Text;
                    cell.text = value;
                } else if (type == QLatin1String("b")) {
                    cell.kind = Cell::Bool;
                    cell.num = value.trimmed() == QLatin1String("1") || value.trimmed() == QLatin1String("true");
                } else if (type == QLatin1String("e")) {
                    cell.kind = Cell::Error;
                    cell.text = value;
                } else {
                    // Plain numbers have no type attribute or the type n. Content that does not
                    // parse is kept as text, so that it shows up as an edit instead of vanishing.
                    bool ok = false;
                    const double d = value.trimmed().toDouble(&ok);
                    if (ok) {
                        cell.kind = Cell::Number;
                        cell.num = d;
                    } else {
                        cell.kind = Cell::Text;
                        cell.text = value;
                    }
                }
                // An empty text is treated as a blank cell, so clearing a cell and leaving an
                // empty string in it give the same result. With a formula the kind is kept.
                if (cell.kind == Cell::Text && cell.text.isEmpty() && !cell.formula) cell.kind = Cell::Empty;
            }
            // Blank cells are dropped to keep rows small, but a formula without a result is
            // stored, since the search for added columns and rows needs to see it.
            if (cell.kind != Cell::Empty || cell.formula) row->cells.emplace_back(col, std::move(cell));
        } else if (name == QLatin1String("autoFilter")) {
            in_autofilter = true;
            const int c = column_of(a.value(QLatin1String("ref")));
            af_first_col = c < 0 ? 0 : c;
        } else if (in_autofilter && name == QLatin1String("filterColumn")) {
            bool ok = false;
            const int id = a.value(QLatin1String("colId")).toInt(&ok);
            // colId counts from the left edge of the filter range, not from column A. With the
            // range starting at column 1, a colId of 2 is recorded as column 3.
            if (ok && id >= 0 && id < 16384) sheet.filter_cols.push_back(af_first_col + id);
        } else if (name == QLatin1String("sortCondition")) {
            const int c = column_of(a.value(QLatin1String("ref")));
            const auto d = a.value(QLatin1String("descending"));
            // Conditions are kept in file order, which is their priority: the first is the primary
            // sort key.
            if (c >= 0) sheet.sort.push_back({c, d == QLatin1String("1") || d == QLatin1String("true")});
        }
    }
    check_xml(xml, ref.member);
    // From here on at() may be used. It waits until the document has been accepted, as a damaged
    // part leaves through the exception above.
    for (Row& r : sheet.rows) r.sort_cells();
    return sheet;
}

QString number_text(double v) {
    // Whole numbers are written without a decimal point, so 3.0 gives "3". The limit of 1e16 keeps
    // the cast well inside the qint64 range, and larger values, fractions, infinities and NaN go
    // to format_float.
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e16) return QString::number(static_cast<qint64>(v));
    return format_float(v);
}

// The one text form in which cells are compared with exported values. nullopt stands for a missing
// or blank cell, and booleans are spelled "True" and "False" to match the exported text that
// old_value recognises.
std::optional<QString> cell_text(const Cell* c) {
    if (!c) return std::nullopt;
    switch (c->kind) {
    case Cell::Empty: return std::nullopt;
    case Cell::Number: return number_text(c->num);
    case Cell::Bool: return c->num != 0 ? QStringLiteral("True") : QStringLiteral("False");
    default: return c->text;
    }
}

// How the exported type reads edited cells.
enum class Kind { Int, Float, Bool, DateTime, Other };

// Matches by prefix, so every width shares a kind: int8 and uint64 are Int, datetime64[ns] is
// DateTime. Anything unrecognised, including an empty dtype, is Other and is compared as plain
// text.
Kind kind_of(const QString& dtype) {
    if (dtype.startsWith(QLatin1String("int")) || dtype.startsWith(QLatin1String("uint"))) return Kind::Int;
    if (dtype.startsWith(QLatin1String("float"))) return Kind::Float;
    if (dtype == QLatin1String("bool")) return Kind::Bool;
    if (dtype.startsWith(QLatin1String("datetime64"))) return Kind::DateTime;
    return Kind::Other;
}

bool parse_timestamp(const QString& text, qint64* micros) {
    // A date alone is accepted and means midnight. The only zone suffix allowed is +00:00, so each
    // matching text can be read as UTC.
    static const QRegularExpression re(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})(?: (\\d{2}:\\d{2}:\\d{2})(?:\\.(\\d{1,6}))?)?(?:\\+00:00)?$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return false;
    const QDate d = QDate::fromString(m.captured(1), Qt::ISODate);
    const QTime t = m.captured(2).isEmpty() ? QTime(0, 0) : QTime::fromString(m.captured(2), QStringLiteral("HH:mm:ss"));
    // The pattern checks digits only. 2023-02-30 matches it but gives an invalid QDate and is
    // refused here, with *micros left untouched.
    if (!d.isValid() || !t.isValid()) return false;
    // The fraction is padded on the right to six digits to become microseconds: "1970-01-02
    // 00:00:00.25" gives "250000", and 86400000 ms * 1000 + 250000 = 86400250000.
    QString frac = m.captured(3);
    while (frac.size() < 6) frac += u'0';
    *micros = QDateTime(d, t, QTimeZone::utc()).toMSecsSinceEpoch() * 1000 + frac.toLongLong();
    return true;
}

// Whether an edited cell still holds the exported value (the exact text kept in _vnt_orig).
bool unchanged(Kind k, const std::optional<QString>& orig, const Cell* cell) {
    const std::optional<QString> now = cell_text(cell);
    // A blank cell matches both a null and an empty exported text, since a sheet cannot show the
    // difference. Without this, untouched empty cells would look like edits.
    if (!now) return !orig || orig->isEmpty();
    if (!orig) return false;
    if (cell->kind == Cell::Number) {
        if (k == Kind::Int || k == Kind::Float) {
            bool ok = false;
            const double d = orig->toDouble(&ok);
            // The relative tolerance absorbs the rounding of a trip through decimal text: around
            // 1000000 it is 1e-9. The equality test comes first because the difference of two
            // equal infinities is NaN and would fail the second test.
            return ok && (d == cell->num || std::fabs(d - cell->num) <= 1e-15 * std::fabs(d));
        }
        if (k == Kind::DateTime) {
            qint64 us = 0;
            // A date cell is a fractional number of days, which cannot hold microseconds exactly,
            // so differences below 1000 microseconds do not count as an edit.
            return parse_timestamp(*orig, &us) && std::llabs(us - serial_to_micros(cell->num)) < 1000;
        }
    }
    // Reached by texts, booleans, errors, and numbers in Bool or Other columns. The comparison is
    // exact, so typing 1 over "True" counts as a change.
    return *now == *orig;
}

// The value of an edited cell for an UPDATE_VALUES command, typed after the column.
QVariant new_value(Kind k, const Cell* cell) {
    const std::optional<QString> text = cell_text(cell);
    // A cleared cell becomes an invalid QVariant, the null value, which is a legitimate new value
    // and not a failure.
    if (!text) return QVariant();
    if (cell->kind == Cell::Number) {
        // The magnitude limit keeps the cast inside the 64-bit range. In an Int column 42.0
        // becomes the integer 42, while 2.5 fails the whole-number test and is passed on as a
        // double by the next line.
        if (k == Kind::Int && std::fabs(cell->num) < 9.2e18 && cell->num == std::floor(cell->num))
            return QVariant(static_cast<qlonglong>(cell->num));
        if (k == Kind::Int || k == Kind::Float) return QVariant(cell->num);
        if (k == Kind::DateTime) return QVariant(format_timestamp(serial_to_micros(cell->num)));
        return QVariant(*text);
    }
    if (cell->kind == Cell::Bool && k == Kind::Bool) return QVariant(cell->num != 0);
    if (cell->kind == Cell::Text) {
        const QString t = text->trimmed();
        if (k == Kind::Int || k == Kind::Float) {
            bool ok = false;
            if (k == Kind::Int) {
                // The integer parse comes before the double one so that long numbers typed as text
                // keep all their digits; 9007199254740993 would be rounded as a double.
                const qlonglong v = t.toLongLong(&ok);
                if (ok) return QVariant(v);
            }
            const double d = t.toDouble(&ok);
            if (ok && std::isfinite(d)) return QVariant(d);
        }
        if (k == Kind::Bool) {
            if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) return QVariant(true);
            if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) return QVariant(false);
        }
    }
    // Whatever does not fit the column's type is passed on as the user entered it, untrimmed:
    // "n/a" in a Float column stays the text "n/a".
    return QVariant(*text);
}

// The exported value for UPDATE_VALUES; nullopt when no literal holds it (an infinity).
std::optional<QVariant> old_value(Kind k, const std::optional<QString>& orig) {
    if (!orig || orig->isEmpty()) return QVariant();
    bool ok = false;
    switch (k) {
    case Kind::Int: {
        const qlonglong v = orig->toLongLong(&ok);
        if (ok) return QVariant(v);
        // Whole-number text is tried first for exactness. The fallback takes text such as "5.0",
        // and what is still not a finite number has no literal.
        const double d = orig->toDouble(&ok);
        if (ok && std::isfinite(d)) return QVariant(d);
        return std::nullopt;
    }
    case Kind::Float: {
        const double d = orig->toDouble(&ok);
        if (ok && std::isfinite(d)) return QVariant(d);
        return std::nullopt;
    }
    case Kind::Bool:
        if (*orig == QLatin1String("True")) return QVariant(true);
        if (*orig == QLatin1String("False")) return QVariant(false);
        return QVariant(*orig);
    default: return QVariant(*orig);
    }
}

// Only for the wording of warnings: both a value that could not be typed and one without a literal
// appear as "a value".
QString shown(const std::optional<QVariant>& v) {
    if (!v) return QStringLiteral("a value");
    return xl::dp_literal(*v).value_or(QStringLiteral("a value"));
}

struct MetaCol {
    int id = 0;
    QString name, dtype;
};

// A column's position in cols equals its id, which read_meta enforces. import_workbook depends on
// this when it indexes cols with ids found in the data sheet.
struct Meta {
    QString ws_uuid;
    std::vector<MetaCol> cols;
};

// The sheet is read in two phases: name and value pairs until a row starting with col_id, then one
// row per column holding id, name and dtype. Unknown names in the first phase are ignored.
Meta read_meta(const Sheet& s) {
    Meta m;
    bool in_cols = false;
    for (const Row& r : s.rows) {
        const auto a = cell_text(r.at(0)), b = cell_text(r.at(1)), c = cell_text(r.at(2));
        if (!in_cols) {
            if (a == QStringLiteral("ws_uuid")) m.ws_uuid = b.value_or(QString());
            else if (a == QStringLiteral("col_id")) in_cols = true;
            continue;
        }
        bool ok = false;
        const int id = a.value_or(QString()).toInt(&ok);
        // Ids must run 0, 1, 2 without a gap, so sorting, deleting or inserting rows in this sheet
        // is noticed. A missing dtype is tolerated and leads to plain text comparison.
        if (!ok || id != static_cast<int>(m.cols.size()) || !b || b->isEmpty())
            throw ImportUserError(QStringLiteral("The _vnt_meta sheet of the workbook was changed; export the worksheet again"));
        m.cols.push_back({id, *b, c.value_or(QString())});
    }
    if (!in_cols) throw ImportUserError(QStringLiteral("The _vnt_meta sheet of the workbook was changed; export the worksheet again"));
    return m;
}

std::optional<qint64> key_of(const Cell* c) {
    // Row keys are non-negative whole numbers. The limit of 9e15 lies below 2^53, where a double
    // still holds each integer exactly, so two different keys cannot merge. Keys that turned into
    // text, such as " 12 ", are accepted as well.
    if (!c) return std::nullopt;
    if (c->kind == Cell::Number && c->num >= 0 && c->num == std::floor(c->num) && c->num < 9e15)
        return static_cast<qint64>(c->num);
    if (c->kind == Cell::Text) {
        bool ok = false;
        const qint64 v = c->text.trimmed().toLongLong(&ok);
        if (ok && v >= 0) return v;
    }
    return std::nullopt;
}

QString col_label(const QString& name) { return xl::dp_name(name); }

// The updates of one column: one step that changes every cell from its exported value at once. Edits that meet
// each other's values (a swap, a cycle, a chain a->b, b->c) need it; independent ones are the same either way, and
// as one step a column with thousands of edited cells stays one step of the worksheet.
void append_updates(std::vector<Step>& steps, const QString& col, const QVariantList& olds, const QVariantList& news) {
    if (olds.size() > 1) {
        steps.emplace_back(StepType::UPDATE_VALUES, Step::Params{{StepParam::COLUMN_NAME, QVariant(col)},
                                                                  {StepParam::OLD_VALUE, QVariant(olds)},
                                                                  {StepParam::NEW_VALUE, QVariant(news)}});
        return;
    }
    // At most one pair is left at this point, and it is written as plain values instead of lists.
    for (qsizetype j = 0; j < olds.size(); ++j)
        steps.emplace_back(StepType::UPDATE_VALUES, Step::Params{{StepParam::COLUMN_NAME, QVariant(col)},
                                                                  {StepParam::OLD_VALUE, olds[j]},
                                                                  {StepParam::NEW_VALUE, news[j]}});
}

// Compares the data sheet with the values kept at export and writes the differences as steps.
// Damage that makes the comparison impossible throws, while an edit that has no command becomes a
// warning and the rest goes on.
XlImport import_workbook(const QString& path, const QString& this_ws_uuid, const Interrupted& interrupted) {
    const QFileInfo fi(path);
    if (!fi.exists()) throw BadWorkbook(QStringLiteral("the file does not exist"));
    if (!fi.isFile()) throw BadWorkbook(QStringLiteral("it is not a regular file"));
    Archive ar(path);
    const std::vector<SheetRef> sheets = read_sheets(ar);
    const SheetRef* meta_ref = nullptr;
    const SheetRef* orig_ref = nullptr;
    const SheetRef* data_ref = nullptr;
    for (const SheetRef& s : sheets) {
        // The two helper sheets are found by name, but the data sheet by position, as the first
        // other sheet. Renaming it is therefore harmless, while moving another sheet in front of
        // it changes what is read.
        if (s.name == xl::META_SHEET) meta_ref = &s;
        else if (s.name == xl::ORIG_SHEET) orig_ref = &s;
        else if (!data_ref) data_ref = &s;
    }
    if (!meta_ref)
        throw ImportUserError(QStringLiteral("This workbook was not exported for spreadsheet data preparation (it has no _vnt_meta sheet)"));
    if (!orig_ref || !data_ref)
        throw ImportUserError(QStringLiteral("A sheet of the prepared workbook was removed; export the worksheet again"));

    const std::vector<QString> sst = read_shared_strings(ar);
    const Meta meta = read_meta(read_sheet(ar, *meta_ref, sst, interrupted));
    const int ncols = static_cast<int>(meta.cols.size());
    QStringList warnings;
    // A different origin is only a warning, because the commands may still apply. When either
    // identifier is empty there is nothing to compare.
    if (!this_ws_uuid.isEmpty() && !meta.ws_uuid.isEmpty() && meta.ws_uuid != this_ws_uuid)
        warnings << QStringLiteral("The workbook was exported from another worksheet");

    // The exported values by row key.
    QHash<qint64, std::vector<std::optional<QString>>> orig;
    // Keeps the keys in sheet order for counting deleted rows at the end.
    std::vector<qint64> orig_keys;
    {
        const Sheet os = read_sheet(ar, *orig_ref, sst, interrupted);
        for (const Row& r : os.rows) {
            if (r.index == 0) continue;
            const auto key = key_of(r.at(0));
            // Rows without a usable key are ignored, and for a repeated key the first row wins.
            if (!key || orig.contains(*key)) continue;
            std::vector<std::optional<QString>> vals(static_cast<size_t>(ncols));
            // Column 0 holds the key, so sheet column c belongs to column id c - 1. Cells beyond
            // the known columns are ignored, and absent ones stay nullopt, meaning null.
            for (const auto& [c, cell] : r.cells)
                if (c >= 1 && c <= ncols) vals[static_cast<size_t>(c - 1)] = cell_text(&cell);
            orig.insert(*key, std::move(vals));
            orig_keys.push_back(*key);
        }
    }

    const Sheet data = read_sheet(ar, *data_ref, sst, interrupted);
    // The hidden id row: the first row naming a column id (the header row also names the key column).
    const Row* id_row = nullptr;
    // The id row is searched for by content and not assumed to be the first, so rows inserted
    // above it do no harm.
    for (const Row& r : data.rows) {
        for (const auto& [c, cell] : r.cells)
            if (cell.kind == Cell::Text && cell.text.startsWith(xl::COL_ID_PREFIX)) {
                id_row = &r;
                break;
            }
        if (id_row) break;
    }
    if (!id_row) throw ImportUserError(QStringLiteral("The hidden first row of the sheet was removed; export the worksheet again"));
    // The header is expected directly below the id row. If that row is absent, header stays null,
    // and each kept column retains its name with a warning.
    const int header_index = id_row->index + 1;
    const Row* header = nullptr;
    for (const Row& r : data.rows)
        if (r.index == header_index) header = &r;

    int key_col = -1;
    // -1 marks an id that no longer occurs in the id row, meaning that the user deleted the
    // column.
    std::vector<int> col_of_id(static_cast<size_t>(ncols), -1);
    std::vector<int> new_cols;  // sheet columns without an id
    QSet<int> id_cols;
    for (const auto& [c, cell] : id_row->cells) {
        if (cell.kind != Cell::Text) continue;
        if (cell.text == xl::ROW_KEY && key_col < 0) {
            key_col = c;
            id_cols.insert(c);
        } else if (cell.text.startsWith(xl::COL_ID_PREFIX)) {
            bool ok = false;
            const int id = cell.text.mid(xl::COL_ID_PREFIX.size()).toInt(&ok);
            // Only the first occurrence of a valid id counts. When a user copies a column together
            // with its hidden id, the copy is not entered in id_cols and is reported below as a
            // new column.
            if (ok && id >= 0 && id < ncols && col_of_id[static_cast<size_t>(id)] < 0) {
                col_of_id[static_cast<size_t>(id)] = c;
                id_cols.insert(c);
            }
        }
    }
    // Columns the user added: anything holding a header or a value outside the id columns.
    {
        // An ordered set, so the warnings about new columns follow the sheet from left to right.
        std::set<int> seen;
        for (const Row& r : data.rows) {
            if (r.index <= id_row->index) continue;
            for (const auto& [c, cell] : r.cells)
                if (!id_cols.contains(c) && (cell.kind != Cell::Empty || cell.formula)) seen.insert(c);
        }
        new_cols.assign(seen.begin(), seen.end());
    }

    // The order of the steps matters, since each one works on the result of those before it:
    // deletion uses the exported names, while the sort and the updates that follow the renames
    // must use the new ones.
    std::vector<Step> steps;
    // 1. Hidden or deleted columns.
    QStringList deleted;
    std::vector<bool> alive(static_cast<size_t>(ncols), false);
    for (int i = 0; i < ncols; ++i) {
        const int c = col_of_id[static_cast<size_t>(i)];
        // Hiding a column counts as deleting it. A deleted column is not alive and never enters
        // name_at_col, so it is neither renamed, sorted by nor compared.
        if (c < 0 || data.hidden_cols.contains(c)) deleted << meta.cols[static_cast<size_t>(i)].name;
        else alive[static_cast<size_t>(i)] = true;
    }
    if (!deleted.isEmpty()) steps.emplace_back(StepType::DELETE_COLUMNS, Step::Params{{StepParam::COLUMN_LIST, QVariant(deleted)}});

    // 2. New headers.
    std::vector<QString> final_name(static_cast<size_t>(ncols));
    QHash<int, QString> name_at_col;  // sheet column -> the name its column will have
    for (int i = 0; i < ncols; ++i) {
        final_name[static_cast<size_t>(i)] = meta.cols[static_cast<size_t>(i)].name;
        if (!alive[static_cast<size_t>(i)]) continue;
        const int c = col_of_id[static_cast<size_t>(i)];
        const QString old_name = meta.cols[static_cast<size_t>(i)].name;
        const std::optional<QString> now = header ? cell_text(header->at(c)) : std::nullopt;
        // A header of blanks counts as cleared. Any other text is compared and used untrimmed, so
        // an added trailing space is a rename.
        if (!now || now->trimmed().isEmpty()) {
            warnings << QStringLiteral("The header of column %1 was cleared; the column keeps its name").arg(col_label(old_name));
        } else if (*now != old_name) {
            steps.emplace_back(StepType::RENAME_COLUMN, Step::Params{{StepParam::FROM_COLUMN_NAME, QVariant(old_name)},
                                                                      {StepParam::TO_COLUMN_NAME, QVariant(*now)}});
            final_name[static_cast<size_t>(i)] = *now;
        }
        name_at_col.insert(c, final_name[static_cast<size_t>(i)]);
    }

    // 3. Autofilter criteria: a filter set in the spreadsheet is not a repeatable command.
    for (int c : data.filter_cols) {
        const QString what = name_at_col.contains(c) ? QStringLiteral("column %1").arg(col_label(name_at_col.value(c)))
                                                     : QStringLiteral("a column");
        warnings << QStringLiteral("The spreadsheet filter on %1 was not turned into a command; add a FILTER command to make it repeatable").arg(what);
    }

    // 4. A recorded sort.
    if (!data.sort.empty()) {
        QStringList cols;
        QVariantList asc;
        bool usable = true;
        for (const SortKey& k : data.sort) {
            // One unknown key rejects the whole sort, because sorting by the remaining keys would
            // give a different row order than the user saw.
            if (!name_at_col.contains(k.col)) {
                usable = false;
                break;
            }
            cols << name_at_col.value(k.col);
            asc << QVariant(!k.descending);
        }
        if (usable) steps.emplace_back(StepType::SORT, Step::Params{{StepParam::COLUMN_LIST, QVariant(cols)}, {StepParam::ASCENDING_LIST, QVariant(asc)}});
        else warnings << QStringLiteral("The sort in the spreadsheet uses a column the worksheet does not have; it was not turned into a command");
    }

    // 5. Edited values, 7. deleted rows.
    qint64 added_rows = 0;
    QSet<qint64> seen_keys;
    std::vector<const Row*> matched;  // data rows with a known key
    std::vector<const std::vector<std::optional<QString>>*> matched_orig;
    for (const Row& r : data.rows) {
        if (r.index <= header_index) continue;
        // Rows without any content are skipped, so leftover blank rows are not counted as added. A
        // formula without a result counts as content.
        bool any = false;
        for (const auto& [c, cell] : r.cells)
            if (cell.kind != Cell::Empty || cell.formula) any = true;
        if (!any) continue;
        const auto key = key_col >= 0 ? key_of(r.at(key_col)) : std::nullopt;
        // A repeated key is typical of a copied row: the first one is compared with the export and
        // the copy is counted as added.
        if (!key || !orig.contains(*key) || seen_keys.contains(*key)) {
            ++added_rows;
            continue;
        }
        seen_keys.insert(*key);
        matched.push_back(&r);
        // Points into orig, which must not be modified from here on. Entry m of matched and of
        // matched_orig describe the same row.
        matched_orig.push_back(&*orig.constFind(*key));
    }
    if (key_col < 0) {
        warnings << QStringLiteral("The hidden %1 column was removed; edited values and deleted rows cannot be detected").arg(xl::ROW_KEY);
    } else {
        for (int i = 0; i < ncols; ++i) {
            if (!alive[static_cast<size_t>(i)]) continue;
            check_interrupted(interrupted);
            const Kind k = kind_of(meta.cols[static_cast<size_t>(i)].dtype);
            const int c = col_of_id[static_cast<size_t>(i)];
            // Per exported value: how many kept rows held it, and what the changed ones hold now.
            struct Group {
                std::optional<QString> old_text;
                qint64 total = 0, changed = 0;
                std::optional<QString> first_new;
                QVariant new_value;
                bool same_new = true;
                int order = 0;
                bool formula = false;
            };
            std::map<QString, Group> groups;
            int order = 0;
            bool any_change = false;
            for (size_t m = 0; m < matched.size(); ++m) {
                const std::optional<QString>& o = (*matched_orig[m])[static_cast<size_t>(i)];
                // The prefix keeps null apart from text: null is grouped under "n", the text "n"
                // under "vn" and an empty text under "v".
                const QString gk = o ? QStringLiteral("v") + *o : QStringLiteral("n");
                Group& g = groups[gk];
                // total is still 0 only when the group has just been created, so the old value and
                // the position of its first appearance are recorded once.
                if (g.total == 0) {
                    g.old_text = o;
                    g.order = order++;
                }
                ++g.total;
                const Cell* cell = matched[m]->at(c);
                // Unchanged cells have already been counted in total, which is how a partly edited
                // group is recognised later. A formula whose result equals the exported value also
                // counts as unchanged.
                if (unchanged(k, o, cell)) continue;
                any_change = true;
                const std::optional<QString> now = cell_text(cell);
                if (cell && cell->formula) g.formula = true;
                if (g.changed == 0) {
                    g.first_new = now;
                    g.new_value = new_value(k, cell);
                } else if (g.first_new != now) {
                    g.same_new = false;
                }
                ++g.changed;
            }
            if (!any_change) continue;
            std::vector<const Group*> ordered;
            for (const auto& [gk, g] : groups)
                if (g.changed > 0) ordered.push_back(&g);
            // The map iterates by text, so the groups are put back into the order in which their
            // values first appear in the sheet.
            std::sort(ordered.begin(), ordered.end(), [](const Group* a, const Group* b) { return a->order < b->order; });
            const QString col = final_name[static_cast<size_t>(i)];
            QVariantList olds, news;
            for (const Group* g : ordered) {
                const std::optional<QVariant> old_v = old_value(k, g->old_text);
                if (g->formula) {
                    warnings << QStringLiteral("Cells of column %1 holding %2 now hold formulas; they were not turned into a command")
                                    .arg(col_label(col), shown(old_v));
                } else if (g->changed != g->total || !g->same_new) {
                    // An update addresses cells by their old value, so it is faithful only if all
                    // cells holding that value changed alike. If "NY" stands in 3 rows and 2 of
                    // them become "LA", a command would change the third as well, so a warning
                    // says 2 of the 3.
                    warnings << QStringLiteral("In column %1, %2 of the %3 cells holding %4 were changed, not all of them the same way; such edits are not turned into commands")
                                    .arg(col_label(col), QString::number(g->changed), QString::number(g->total), shown(old_v));
                } else if (!old_v) {
                    warnings << QStringLiteral("A value of column %1 cannot be written as a command; change it in the application").arg(col_label(col));
                } else {
                    // Both lists grow together here, which keeps the pairing that append_updates
                    // expects.
                    olds << *old_v;
                    news << g->new_value;
                }
            }
            append_updates(steps, col, olds, news);
        }
    }

    // 6. New columns: formulas (or typed values) are not repeatable commands.
    for (int c : new_cols) {
        const std::optional<QString> h = header ? cell_text(header->at(c)) : std::nullopt;
        const QString label = h && !h->isEmpty() ? QStringLiteral("Column %1").arg(col_label(*h)) : QStringLiteral("A new column");
        bool formula = false;
        for (const Row& r : data.rows)
            if (r.index > header_index)
                if (const Cell* cell = r.at(c); cell && cell->formula) formula = true;
        if (formula)
            warnings << QStringLiteral("%1 holds spreadsheet formulas; add it with a FORMULA command instead").arg(label);
        else
            warnings << QStringLiteral("%1 is new; new columns are not turned into commands").arg(label);
    }

    if (key_col >= 0) {
        qint64 deleted_rows = 0;
        // Counts exported keys that no longer occur in the data sheet. This runs only if the key
        // column exists, as otherwise every exported row would look deleted.
        for (qint64 k : orig_keys)
            if (!seen_keys.contains(k)) ++deleted_rows;
        if (deleted_rows > 0) warnings << QStringLiteral("%1 rows were deleted; use a filter to make this repeatable").arg(deleted_rows);
    }
    if (added_rows > 0) warnings << QStringLiteral("%1 rows were added; added rows are not turned into commands").arg(added_rows);

    XlImport out;
    std::vector<int> skipped;
    // skipped receives the indexes of steps that could not be written as text. They become
    // warnings, so the warnings are joined only after that loop, and the reported count of
    // commands leaves them out.
    out.dp_content = xl::dp_text_from_steps(steps, &skipped);
    for (int i : skipped)
        warnings << QStringLiteral("A change (%1) holds a line break and cannot be written as a command")
                        .arg(steps[static_cast<size_t>(i)].get_friendly_name());
    out.dp_err_warning = warnings.join(u'\n');
    out.op_result = OPResult::ok(QStringLiteral("Found %1 commands and %2 warnings")
                                     .arg(QString::number(steps.size() - skipped.size()), QString::number(warnings.size())));
    return out;
}

}  // namespace

// Turns every outcome into an XlImport instead of an exception. The worksheet is not changed here:
// the caller receives command text and warnings. The specific handlers must stay ahead of the
// catch-all, which logs the failure as an unexpected error.
XlImport WorksheetManager::import_from_xl(const QString& import_file_path, const std::function<bool()>& interrupted) const {
    const QString name = QFileInfo(import_file_path).fileName();
    try {
        return import_workbook(import_file_path, m_ws->ws_uuid(), interrupted);
    } catch (const InterruptedError&) {
        XlImport out;
        out.op_result = OPResult::user_fail(QStringLiteral("Reading %1 was cancelled").arg(name));
        return out;
    } catch (const ImportUserError& e) {
        XlImport out;
        out.op_result = OPResult::user_fail(e.message());
        return out;
    } catch (const BadWorkbook& e) {
        XlImport out;
        out.op_result = OPResult::user_fail(QStringLiteral("Could not read %1: %2").arg(name, e.message()));
        return out;
    } catch (const TimeoutError&) {
        XlImport out;
        // Reported with its own code, so a caller can tell a temporary condition from a workbook
        // that cannot be read.
        out.op_result = OPResult::fail(QStringLiteral("Could not read %1: the worksheet is busy").arg(name), std::nullopt,
                                       OPResultErrorCode::BUSY);
        return out;
    } catch (...) {
        log_manager_glbl().get_logger().error(QStringLiteral("Spreadsheet import failed"), true);
        XlImport out;
        out.op_result = OPResult::from_exception(QStringLiteral("Could not read %1").arg(name));
        return out;
    }
}

}  // namespace vantoracore
