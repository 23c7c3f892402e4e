/*
 * Builds cell markup and edits a worksheet's XML held in a byte array, so a test can change an
 * exported workbook without a spreadsheet program. istr, num and formula return cell text that
 * replace_cell and add_cell then place into the sheet. The editing functions find their target by
 * text pattern, not by an XML parser, and change the caller's bytes in place. They return false
 * and leave the bytes alone when the target isn't found.
 */
#pragma once
// Hand edits of an exported workbook's XML, as a spreadsheet program would save them: cells replaced or
// added, rows removed, columns hidden, an auto-filter filled in. Pair with zip_members.h.
#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace vnt_test {

inline const QString kDataSheet = QStringLiteral("xl/worksheets/sheet1.xml");

inline QString xml_escape(const QString& s) { return s.toHtmlEscaped(); }

// An inline string keeps its text within the cell, so the workbook's shared string table needs no
// matching edit.
inline QString istr(const QString& ref, const QString& text) {
    return QStringLiteral("<c r=\"%1\" t=\"inlineStr\"><is><t>%2</t></is></c>").arg(ref, xml_escape(text));
}
// The number gets arg's default six significant digits: 0.5 stays 0.5, but 1234567 is written as
// 1.23457e+06.
inline QString num(const QString& ref, double v) { return QStringLiteral("<c r=\"%1\"><v>%2</v></c>").arg(ref).arg(v); }
// f is inserted as it stands, so a < or & in it must already be escaped; v is the stored result a
// reader sees without recalculating.
inline QString formula(const QString& ref, const QString& f, double v) {
    return QStringLiteral("<c r=\"%1\"><f>%2</f><v>%3</v></c>").arg(ref, f).arg(v);
}

// Replaces the cell at `ref` (which must exist).
inline bool replace_cell(QByteArray& xml, const QString& ref, const QString& cell) {
    QString s = QString::fromUtf8(xml);
    // The quote after the reference keeps A1 from matching A10. The two endings cover an empty
    // self-closed cell and one with content.
    const QRegularExpression re(QStringLiteral("<c r=\"%1\"[^>]*?(/>|>.*?</c>)").arg(ref));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    s.replace(m.capturedStart(), m.capturedLength(), cell);
    xml = s.toUtf8();
    return true;
}

// Appends a cell at the end of sheet row `row1` (1-based).
inline bool add_cell(QByteArray& xml, int row1, const QString& cell) {
    QString s = QString::fromUtf8(xml);
    const QRegularExpression re(QStringLiteral("<row r=\"%1\"[^>]*>.*?(</row>)").arg(row1));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    // Capture 1 is the row's closing tag, so the new cell lands after the present ones; its column
    // should lie to their right.
    s.insert(m.capturedStart(1), cell);
    xml = s.toUtf8();
    return true;
}

// Later rows keep their numbers: removing row 3 leaves row 2 followed by row 4.
inline bool remove_row(QByteArray& xml, int row1) {
    QString s = QString::fromUtf8(xml);
    const QRegularExpression re(QStringLiteral("<row r=\"%1\"[^>]*>.*?</row>").arg(row1));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    s.remove(m.capturedStart(), m.capturedLength());
    xml = s.toUtf8();
    return true;
}

// col1 counts from 1, and min and max both take it, so one column is hidden. The sheet must
// already have a cols element, and the entry goes last in it.
inline bool hide_column(QByteArray& xml, int col1) {
    const QByteArray col = QStringLiteral("<col min=\"%1\" max=\"%1\" width=\"9\" hidden=\"1\" customWidth=\"1\"/>").arg(col1).toUtf8();
    const int at = xml.indexOf("</cols>");
    if (at < 0) return false;
    xml.insert(at, col);
    return true;
}

// Only a self-closed autoFilter matches, so a second call on the same sheet returns false. The
// range is carried over, and inner must be ready-made XML.
inline bool set_autofilter_content(QByteArray& xml, const QString& inner) {
    QString s = QString::fromUtf8(xml);
    const QRegularExpression re(QStringLiteral("<autoFilter ref=\"([^\"]+)\"/>"));
    const auto m = re.match(s);
    if (!m.hasMatch()) return false;
    s.replace(m.capturedStart(), m.capturedLength(),
              QStringLiteral("<autoFilter ref=\"%1\">%2</autoFilter>").arg(m.captured(1), inner));
    xml = s.toUtf8();
    return true;
}

}  // namespace vnt_test
