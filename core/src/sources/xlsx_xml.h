#pragma once
// Small pieces of the spreadsheet XML that the reader and the round-trip import both need.
// Loops stop on an error too: a member whose compressed data is damaged leaves the reader at a premature
// end that atEnd() does not report, and the loop would spin forever (found by fuzzing).
#include <QString>
#include <QStringView>
#include <QXmlStreamReader>
#include <vector>

namespace vantoracore::xlsx_xml {

// "B12" -> column 1 (the row part is ignored); -1 when the reference has no letters or too many.
inline int column_of(QStringView ref) {
    int col = 0, n = 0;
    for (QChar ch : ref) {
        const char16_t c = ch.unicode();
        if (c >= u'A' && c <= u'Z') col = col * 26 + (c - u'A' + 1);
        else if (c >= u'a' && c <= u'z') col = col * 26 + (c - u'a' + 1);
        else break;
        if (++n > 3) return -1;
    }
    return n == 0 ? -1 : col - 1;
}

// <si> or <is>: the text of every <t> inside, phonetic runs left out.
inline QString read_rich_text(QXmlStreamReader& xml) {
    const QString outer = xml.name().toString();
    QString text;
    int phonetic = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        const auto tok = xml.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            if (xml.name() == QLatin1String("rPh")) ++phonetic;
            else if (xml.name() == QLatin1String("t") && phonetic == 0) text += xml.readElementText();
        } else if (tok == QXmlStreamReader::EndElement) {
            if (xml.name() == QLatin1String("rPh")) --phonetic;
            else if (xml.name() == outer) break;
        }
    }
    return text;
}

// Every <si> of sharedStrings.xml, in order; the caller checks the reader for errors afterwards. With
// `max_chars` >= 0, reading stops once the items hold more characters than that and `*over` is set.
inline std::vector<QString> read_shared_string_items(QXmlStreamReader& xml, qint64 max_chars = -1, bool* over = nullptr) {
    std::vector<QString> out;
    qint64 chars = 0;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() != QXmlStreamReader::StartElement || xml.name() != QLatin1String("si")) continue;
        out.push_back(read_rich_text(xml));
        chars += out.back().size();
        if (max_chars >= 0 && chars > max_chars) {
            if (over) *over = true;
            break;
        }
    }
    return out;
}

}  // namespace vantoracore::xlsx_xml
