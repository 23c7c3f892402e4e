// Text files in every encoding they come in: what the frame shows, what the LOAD step records, and that a
// replay (reopen without data, export of every row) reads them the same way.
#include "test_common.h"
#include "codepage_words.h"
#include "sampling_fixture.h"

#include "frame_dump.h"

#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/step.h"
#include "vantoracore/storage_meta.h"
#include "vantoracore/text_encoding.h"
#include "vantoracore/utils.h"
#include "vantoracore/worksheet.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

using namespace vantoracore;

Q_DECLARE_METATYPE(std::optional<vantoracore::TextEncoding>)

namespace {

using vnt_test::all_rows;

using Puts = QList<QPair<qsizetype, QByteArray>>;  // bytes to put at offsets

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

QByteArray encoded(const QString& text, QStringConverter::Encoding e) {
    QStringEncoder enc(e, QStringConverter::Flag::WriteBom);
    return enc.encode(text);
}

// Every character Latin-1 prints (0xA0-0xFF), as bytes and as text.
QByteArray latin1_bytes() {
    QByteArray b;
    for (int c = 0xA0; c <= 0xFF; ++c) b += char(c);
    return b;
}
QString latin1_text() {
    QString s;
    for (int c = 0xA0; c <= 0xFF; ++c) s += QChar(c);
    return s;
}

const QString kUtf8Text = QStringLiteral("name,temp,price\nJos\u00e9,20\u00b0,\u20ac 5\nZo\u00eb,-3\u00b0,\u00a3 2\n");
const QString kUtf8Dump = QStringLiteral(
    "name:object | temp:object | price:object\nJos\u00e9 | 20\u00b0 | \u20ac 5\nZo\u00eb | -3\u00b0 | \u00a3 2");

// The LOAD step's connection.
std::shared_ptr<LocalFileConnConf> load_conf(const Worksheet& ws) {
    const Step load = ws.step_list().at(0);
    return std::dynamic_pointer_cast<LocalFileConnConf>(load.step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>());
}

// Files in the core's private tmp folder (a transcoded copy must not stay there).
QStringList private_tmp_entries() {
    QDir d(CoreDef::TEMP_FOLDER());
    QStringList out = d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The engine's standing folders, held for the process's life.
    out.removeAll(QStringLiteral("duckdb"));
    out.removeAll(QStringLiteral("duckdb-frames"));
    return out;
}

// A header line over `rows` lines made by `row(i)`.
QByteArray table_bytes(const QByteArray& header, int rows, const std::function<QByteArray(int)>& row) {
    QByteArray b = header + '\n';
    for (int i = 0; i < rows; ++i) b += row(i) + '\n';
    return b;
}

QByteArray numeric_row(int i) { return QByteArray::number(i) + ',' + QByteArray::number(i % 40 - 5) + ',' + QByteArray::number(i % 100); }

// The values of one column of a table text "a,b,...\n" (no quotes), the header left out.
QStringList column_of(const QString& text, int column) {
    QStringList out;
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < lines.size(); ++i) out << lines[i].split(QLatin1Char(',')).value(column);
    return out;
}

QStringList frame_column(const DataFrame& df, int column) {
    QStringList out;
    for (qint64 r = 0; r < df.row_count(); ++r) out << df.value_text(r, column);
    return out;
}

}  // namespace

class TestCoreEncodings : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
    }

    void load_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("dump");
        QTest::addColumn<QString>("encoding");

        QTest::newRow("utf-8") << "u8.csv" << kUtf8Text.toUtf8() << kUtf8Dump << "utf-8";
        QTest::newRow("utf-8 with bom") << "u8bom.csv" << QByteArray("\xEF\xBB\xBF" + kUtf8Text.toUtf8()) << kUtf8Dump << "utf-8";
        QTest::newRow("utf-16 le") << "u16le.csv" << encoded(kUtf8Text, QStringConverter::Utf16LE) << kUtf8Dump << "utf-16";
        QTest::newRow("utf-16 be") << "u16be.csv" << encoded(kUtf8Text, QStringConverter::Utf16BE) << kUtf8Dump << "utf-16";
        // Without a byte order mark, its ASCII characters show it.
        QTest::newRow("utf-16 le without bom") << "u16le_nobom.csv" << encoded(kUtf8Text, QStringConverter::Utf16LE).mid(2) << kUtf8Dump << "utf-16";
        QTest::newRow("utf-16 be without bom") << "u16be_nobom.csv" << encoded(kUtf8Text, QStringConverter::Utf16BE).mid(2) << kUtf8Dump << "utf-16";
        QTest::newRow("utf-16 le without bom, two lines") << "u16le_short.csv" << encoded(QStringLiteral("a,b\n1,2\n"), QStringConverter::Utf16LE).mid(2)
                                                           << QStringLiteral("a:int64 | b:int64\n1 | 2") << "utf-16";
        QTest::newRow("utf-16 le tsv") << "u16le.tsv"
                                       << encoded(QString(kUtf8Text).replace(QLatin1Char(','), QLatin1Char('\t')),
                                                  QStringConverter::Utf16LE)
                                       << kUtf8Dump << "utf-16";
        // Bytes 0x80 (euro) and 0xA3 (pound), a degree sign and accented names.
        QTest::newRow("windows-1252") << "cp1252.csv"
                                      << QByteArray("name,temp,price\nJos\xE9,20\xB0,\x80 5\nZo\xEB,-3\xB0,\xA3 2\n")
                                      << kUtf8Dump << "windows-1252";
        // The five bytes Windows-1252 leaves undefined keep their Latin-1 meaning; the others map to its signs.
        QTest::newRow("windows-1252 0x80-0x9f")
            << "c1.txt" << QByteArray("k,v\nq,\x91\x93\x85\x99\x9F\x81\x8D\x8F\x90\x9D\n")
            << QStringLiteral("k:object | v:object\nq | \u2018\u201c\u2026\u2122\u0178\u0081\u008d\u008f\u0090\u009d")
            << "windows-1252";
        QTest::newRow("latin-1 0xa0-0xff") << "latin1.csv" << QByteArray("id,chars\n1,\"" + latin1_bytes() + "\"\n")
                                           << QStringLiteral("id:int64 | chars:object\n1 | ") + latin1_text()
                                           << "windows-1252";
        // Not UTF-8, and named by the detector: decoded in that encoding, not as Windows-1252 mojibake.
        const QString ja = QStringLiteral("\u90fd\u5e02:object | \u4eba\u53e3:int64 | \u770c:object\n\u6771\u4eac | 1400 | \u6771\u4eac\u90fd\n"
                                          "\u5927\u962a | 880 | \u5927\u962a\u5e9c\n\u540d\u53e4\u5c4b | 230 | \u611b\u77e5\u770c");
        QTest::newRow("shift_jis") << "sjis.csv"
                                   << QByteArray("\x93s\x8Es,\x90l\x8C\xFB,\x8C\xA7\n\x93\x8C\x8B\x9E,1400,\x93\x8C\x8B\x9E\x93s\n\x91\xE5\x8D\xE3,880,"
                                                 "\x91\xE5\x8D\xE3\x95{\n\x96\xBC\x8C\xC3\x89\xAE,230,\x88\xA4\x92m\x8C\xA7\n")
                                   << ja << "cp932";
        QTest::newRow("euc-jp") << "eucjp.csv"
                                << QByteArray("\xC5\xD4\xBB\xD4,\xBF\xCD\xB8\xFD,\xB8\xA9\n\xC5\xEC\xB5\xFE,1400,\xC5\xEC\xB5\xFE\xC5\xD4\n\xC2\xE7\xBA\xE5,880,"
                                              "\xC2\xE7\xBA\xE5\xC9\xDC\n\xCC\xBE\xB8\xC5\xB2\xB0,230,\xB0\xA6\xC3\xCE\xB8\xA9\n")
                                << ja << "euc_jp";
        QTest::newRow("gbk") << "gbk.csv"
                             << QByteArray("\xB3\xC7\xCA\xD0,\xC8\xCB\xBF\xDA,\xCA\xA1\xB7\xDD\n\xB1\xB1\xBE\xA9,2154,\xB1\xB1\xBE\xA9\xCA\xD0\n"
                                           "\xC9\xCF\xBA\xA3,2428,\xC9\xCF\xBA\xA3\xCA\xD0\n\xB9\xE3\xD6\xDD,1530,\xB9\xE3\xB6\xAB\xCA\xA1\n")
                             << QStringLiteral("\u57ce\u5e02:object | \u4eba\u53e3:int64 | \u7701\u4efd:object\n\u5317\u4eac | 2154 | \u5317\u4eac\u5e02\n"
                                               "\u4e0a\u6d77 | 2428 | \u4e0a\u6d77\u5e02\n\u5e7f\u5dde | 1530 | \u5e7f\u4e1c\u7701")
                             << "gb18030";
        QTest::newRow("euc-kr") << "euckr.csv"
                                << QByteArray("\xB5\xB5\xBD\xC3,\xC0\xCE\xB1\xB8\n\xBC\xAD\xBF\xEF,970\n\xBA\xCE\xBB\xEA,340\n\xC0\xCE\xC3\xB5,295\n")
                                << QStringLiteral("\ub3c4\uc2dc:object | \uc778\uad6c:int64\n\uc11c\uc6b8 | 970\n\ubd80\uc0b0 | 340\n\uc778\ucc9c | 295")
                                << "cp949";
        QTest::newRow("big5") << "big5.csv"
                              << QByteArray("\xAB\xB0\xA5\xAB,\xA4H\xA4" "f\n\xBBO\xA5_,260\n\xB0\xAA\xB6\xAF,277\n\xBBO\xA4\xA4,281\n")
                              << QStringLiteral("\u57ce\u5e02:object | \u4eba\u53e3:int64\n\u81fa\u5317 | 260\n\u9ad8\u96c4 | 277\n\u81fa\u4e2d | 281")
                              << "cp950";
        // One to four lines: too few for the detector alone.
        const QString ja2 = QStringLiteral("\u90fd\u5e02:object | \u6c17\u6e29:int64\n\u6771\u4eac | 15");
        const QString ja4 = ja2 + QStringLiteral("\n\u5927\u962a | 17\n\u672d\u5e4c | 8");
        QTest::newRow("shift_jis, 2 lines") << "sjis2.csv" << QByteArray("\x93s\x8Es,\x8B" "C\x89\xB7\n\x93\x8C\x8B\x9E,15\n") << ja2 << "cp932";
        QTest::newRow("shift_jis, 4 lines")
            << "sjis4.csv" << QByteArray("\x93s\x8Es,\x8B" "C\x89\xB7\n\x93\x8C\x8B\x9E,15\n\x91\xE5\x8D\xE3,17\n\x8E" "D\x96y,8\n") << ja4
            << "cp932";
        QTest::newRow("euc-jp, 2 lines") << "eucjp2.csv" << QByteArray("\xC5\xD4\xBB\xD4,\xB5\xA4\xB2\xB9\n\xC5\xEC\xB5\xFE,15\n") << ja2 << "euc_jp";
        QTest::newRow("euc-jp, 4 lines")
            << "eucjp4.csv" << QByteArray("\xC5\xD4\xBB\xD4,\xB5\xA4\xB2\xB9\n\xC5\xEC\xB5\xFE,15\n\xC2\xE7\xBA\xE5,17\n\xBB\xA5\xCB\xDA,8\n")
            << ja4 << "euc_jp";
        // Two Korean words that read as common hanzi in GB18030 too (何魂,措备): the Korean reading is the commoner.
        QTest::newRow("euc-kr, 2 lines") << "euckr2.csv" << QByteArray("\xba\xce\xbb\xea,\xb4\xeb\xb1\xb8\n340,240\n")
                                         << QStringLiteral("\ubd80\uc0b0:int64 | \ub300\uad6c:int64\n340 | 240") << "cp949";
        // Shift-JIS that GB18030 decodes too, its header there "搒巗,婥壏,旛峫": the fullwidth tilde
        // and the circled digits are Shift-JIS signs.
        const std::pair<QByteArray, QString> cities[] = {{"\x93\x8C\x8B\x9E", "\u6771\u4eac"}, {"\x91\xE5\x8D\xE3", "\u5927\u962a"},
                                                         {"\x8E" "D\x96y", "\u672d\u5e4c"}, {"\x96\xBC\x8C\xC3\x89\xAE", "\u540d\u53e4\u5c4b"},
                                                         {"\x95\x9F\x89\xAA", "\u798f\u5ca1"}};
        for (const auto& [tag, note, note_text] : {std::tuple<const char*, QByteArray, QString>{"tildes", "\x81`", "\uff5e"},
                                                   {"circled digits", "\x87" "A\x81`\x87" "B", "\u2461\uff5e\u2462"}}) {
            QByteArray bytes("\x93s\x8Es,\x8B" "C\x89\xB7,\x94\xF5\x8Dl\n");
            QString dump = QStringLiteral("\u90fd\u5e02:object | \u6c17\u6e29:int64 | \u5099\u8003:object");
            for (int i = 0; i < 5; ++i) {
                bytes += cities[i].first + ',' + QByteArray::number(10 + i) + ',' + note + '\n';
                dump += QLatin1Char('\n') + cities[i].second + QStringLiteral(" | ") + QString::number(10 + i) + QStringLiteral(" | ") + note_text;
            }
            QTest::addRow("shift_jis with %s", tag) << QStringLiteral("sjis_%1.csv").arg(QString::fromLatin1(tag).replace(' ', '_')) << bytes << dump
                                                    << "cp932";
        }
        // Half-width kana only, 20 rows: no detector's guess, and not Windows-1252 letters either.
        QByteArray kana_bytes("\xBC\xD2\xB2,\xC1\xB2\xB7\n");
        QString kana_dump = QStringLiteral("\uff7c\uff92\uff72:object | \uff81\uff72\uff77:object");
        for (int i = 0; i < 20; ++i) {
            kana_bytes += "\xC0\xC5\xB6 \xC0\xDB\xB3,\xC4\xB3\xB7\xAE\xB3\n";
            kana_dump += QStringLiteral("\n\uff80\uff85\uff76 \uff80\uff9b\uff73 | \uff84\uff73\uff77\uff6e\uff73");
        }
        QTest::newRow("shift_jis, 20 lines of half-width kana") << "sjis_half.csv" << kana_bytes << kana_dump << "cp932";
        // Short Western texts that also decode in a CJK family stay Windows-1252.
        QTest::newRow("windows-1252, 2 lines that are valid gb18030") << "w2.csv" << QByteArray("name,city\nM\xFCller,K\xF6ln\n")
                                                                       << QStringLiteral("name:object | city:object\nM\u00fcller | K\u00f6ln")
                                                                       << "windows-1252";
        QTest::newRow("windows-1252, capitals that are half-width kana") << "w3.csv" << QByteArray("a\n\xC0\xC9\xCE\n")
                                                                         << QStringLiteral("a:object\n\u00c0\u00c9\u00ce") << "windows-1252";
        // JSON follows the same rule.
        QTest::newRow("latin-1 json") << "latin1.json" << QByteArray("[{\"name\":\"Jos\xE9\",\"temp\":\"20\xB0\"},{\"name\":\"Zo\xEB\",\"temp\":\"-3\xB0\"}]")
                                      << QStringLiteral("name:object | temp:object\nJos\u00e9 | 20\u00b0\nZo\u00eb | -3\u00b0") << "windows-1252";
        QTest::newRow("utf-16 json") << "u16.json" << encoded(QStringLiteral("[{\"name\":\"Jos\u00e9\",\"price\":\"\u20ac 5\"}]"), QStringConverter::Utf16LE)
                                     << QStringLiteral("name:object | price:object\nJos\u00e9 | \u20ac 5") << "utf-16";
        QTest::newRow("shift_jis json")
            << "sjis.json"
            << QByteArray("[{\"\x93s\x8Es\":\"\x93\x8C\x8B\x9E\",\"\x90l\x8C\xFB\":1400,\"\x8C\xA7\":\"\x93\x8C\x8B\x9E\x93s\"},{\"\x93s\x8Es\":"
                          "\"\x91\xE5\x8D\xE3\",\"\x90l\x8C\xFB\":880,\"\x8C\xA7\":\"\x91\xE5\x8D\xE3\x95{\"},{\"\x93s\x8Es\":\"\x96\xBC\x8C\xC3\x89\xAE\","
                          "\"\x90l\x8C\xFB\":230,\"\x8C\xA7\":\"\x88\xA4\x92m\x8C\xA7\"}]")
            << ja << "cp932";
    }

    void load() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, dump);
        QFETCH(QString, encoding);
        const QString path = tmp(file);
        write_file(path, bytes);
        const QStringList tmp_before = private_tmp_entries();

        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(vnt_test::dump(m.ws()->df()), dump);
        const auto conf = load_conf(*m.ws());
        QVERIFY(conf && conf->encoding);
        QCOMPARE(text_encoding_name(*conf->encoding), encoding);
        QCOMPARE(conf->to_dict().value(QStringLiteral("encoding")).toString(), encoding);
        // A private copy, if one was made, is gone; the user's file is untouched.
    QCOMPARE(private_tmp_entries(), tmp_before);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
    }

    // The encoding is decided on the lines that hold bytes above 0x7F, wherever they are in the file: a CJK
    // header over many ASCII rows, one CJK field late in an ASCII file. Latin-1 capitals and short fields stay
    // Latin-1 though they pair into valid CJK sequences; the activity log then names the other reading.
    void decided_on_non_ascii_lines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("header");  // names joined by |
        QTest::addColumn<int>("row");         // a row to look at
        QTest::addColumn<QString>("values");  // its values joined by |
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("note");    // how the activity log's note on the other reading starts, "" for no note

        const QString ja = QStringLiteral("\u90fd\u5e02|\u6c17\u6e29|\u6e7f\u5ea6");      // 都市,気温,湿度
        const QString zh_hant = QStringLiteral("\u90fd\u5e02|\u6c23\u6eab|\u6fd5\u5ea6");  // 都市,氣溫,濕度
        const struct {
            const char* name;
            QByteArray header;
            QString names;
            const char* encoding;
        } headers[] = {
            {"shift_jis", "\x93s\x8es,\x8b" "C\x89\xb7,\x8e\xbc\x93x", ja, "cp932"},
            {"gb18030", "\xb6\xbc\xca\xd0,\x9a\xdd\xce\xc2,\xca\xaa\xb6\xc8", ja, "gb18030"},
            {"euc-jp", "\xc5\xd4\xbb\xd4,\xb5\xa4\xb2\xb9,\xbc\xbe\xc5\xd9", ja, "euc_jp"},
            {"big5", "\xb3\xa3\xa5\xab,\xae\xf0\xb7\xc5,\xc0\xe3\xab\xd7", zh_hant, "cp950"},
        };
        for (const auto& h : headers) {
            for (const int rows : {5, 100, 10000, 50000}) {
                QTest::addRow("%s header over %d rows", h.name, rows)
                    << table_bytes(h.header, rows, numeric_row) << h.names << rows - 1
                    << QString::fromLatin1(numeric_row(rows - 1)).replace(QLatin1Char(','), QLatin1Char('|')) << h.encoding << "";
            }
        }
        // 1,Tokyo,東京です among ASCII rows, early and late.
        for (const int at : {1, 30000, 49990}) {
            QTest::addRow("one shift_jis field at row %d of 50000", at)
                << table_bytes("id,city,note", 50000,
                               [at](int i) {
                                   return QByteArray::number(i) + ",Tokyo," + (i == at ? QByteArray("\x93\x8c\x8b\x9e\x82\xc5\x82\xb7") : "x");
                               })
                << "id|city|note" << at << QStringLiteral("%1|Tokyo|\u6771\u4eac\u3067\u3059").arg(at) << "cp932" << "";
        }
        for (const int rows : {5, 100, 10000, 50000}) {
            QTest::addRow("1,Tokyo,shift_jis field in each of %d rows", rows)
                << table_bytes("id,city,note", rows,
                               [](int i) { return QByteArray::number(i) + ",Tokyo,\x93\x8c\x8b\x9e\x82\xc5\x82\xb7"; })
                << "id|city|note" << rows - 1 << QStringLiteral("%1|Tokyo|\u6771\u4eac\u3067\u3059").arg(rows - 1) << "cp932" << "";
        }
        // Few CJK fields spread over a long ASCII file: decided on all of them.
        const struct {
            const char* name;
            QList<QByteArray> fields;
            QStringList texts;
            const char* encoding;
        } spread[] = {
            {"shift_jis", {"\x93\x8c\x8b\x9e", "\x91\xe5\x8d\xe3", "\x8e" "D\x96y", "\x96\xbc\x8c\xc3\x89\xae", "\x95\x9f\x89\xaa"},
             {QStringLiteral("\u6771\u4eac"), QStringLiteral("\u5927\u962a"), QStringLiteral("\u672d\u5e4c"), QStringLiteral("\u540d\u53e4\u5c4b"),
              QStringLiteral("\u798f\u5ca1")},
             "cp932"},
            {"gb18030", {"\xb1\xb1\xbe\xa9", "\xc9\xcf\xba\xa3", "\xb9\xe3\xd6\xdd", "\xc9\xee\xdb\xda", "\xb3\xc9\xb6\xbc"},
             {QStringLiteral("\u5317\u4eac"), QStringLiteral("\u4e0a\u6d77"), QStringLiteral("\u5e7f\u5dde"), QStringLiteral("\u6df1\u5733"),
              QStringLiteral("\u6210\u90fd")},
             "gb18030"},
        };
        for (const auto& f : spread) {
            QTest::addRow("%s fields every 4000th of 50000 rows", f.name)
                << table_bytes("id,city", 50000,
                               [&f](int i) { return QByteArray::number(i) + ',' + (i % 4000 == 3999 ? f.fields[(i / 4000) % 5] : QByteArray("x")); })
                << "id|city" << 47999 << QStringLiteral("47999|") + f.texts[11 % 5] << f.encoding << "";
        }
        // Latin-1 capitals: valid half-width kana or GB18030 pairs, but Latin-1 letters first.
        const QString kept = QStringLiteral("Windows-1252 was chosen, though ");
        const struct {
            const char* name;
            QByteArray row;
            QString values;
            QString note;
        } western[] = {
            {"\u00c4\u00d6\u00dc,\u00c9\u00c8", "\xc4\xd6\xdc,\xc9\xc8", QStringLiteral("\u00c4\u00d6\u00dc|\u00c9\u00c8"),
             kept + QStringLiteral("Shift_JIS fits the file's bytes about as well (\"\u00c4\u00d6\u00dc\" would read \"\uff84\uff96\uff9c\" in Shift_JIS)")},
            {"\u00c4\u00d6\u00dc,\u00c6\u00d8\u00c5", "\xc4\xd6\xdc,\xc6\xd8\xc5", QStringLiteral("\u00c4\u00d6\u00dc|\u00c6\u00d8\u00c5"),
             kept + QStringLiteral("Shift_JIS fits the file's bytes about as well (\"\u00c4\u00d6\u00dc\" would read \"\uff84\uff96\uff9c\" in Shift_JIS)")},
            {"\u00c4\u00d6,\u00d6\u00dc", "\xc4\xd6,\xd6\xdc", QStringLiteral("\u00c4\u00d6|\u00d6\u00dc"),
             kept + QStringLiteral("GB18030 fits the file's bytes about as well (\"\u00c4\u00d6\" would read \"\u95f9\" in GB18030)")},
        };
        for (const auto& w : western) {
            for (const int rows : {1, 5, 100, 3000, 10000}) {
                QTest::addRow("latin-1 %s over %d rows", w.name, rows)
                    << table_bytes("a,b", rows, [&w](int) { return w.row; }) << "a|b" << rows - 1 << w.values << "windows-1252" << w.note;
            }
        }
        // A lone Japanese word in Shift-JIS, as a header or one late field: too few pairs for uchardet, and
        // kana, kanji and Shift-JIS signs there. `都市` reads "“sŽs" in Windows-1252, letters and signs still but
        // a capital after a small letter: Shift-JIS, with a note on the other reading.
        const auto numbers = [](int i) { return QByteArray::number(i); };
        const QString sjis_note = QStringLiteral("Shift_JIS was chosen, though Windows-1252 fits the file's bytes about as well "
                                                 "(\"\u90fd\u5e02\" would read \"\u201cs\u017ds\" in Windows-1252)");
        QTest::newRow("shift_jis header alone over 3000 numeric rows")
            << table_bytes("\x93s\x8es", 3000, numbers) << QStringLiteral("\u90fd\u5e02") << 2999 << "2999" << "cp932" << sjis_note;
        QTest::newRow("shift_jis header among ascii names over 3000 numeric rows")
            << table_bytes("id,\x93s\x8es,n", 3000, numeric_row) << QStringLiteral("id|\u90fd\u5e02|n") << 2999
            << QString::fromLatin1(numeric_row(2999)).replace(QLatin1Char(','), QLatin1Char('|')) << "cp932" << sjis_note;
        // 章,題 over Ⅰ,序 (a sign only Shift-JIS writes): no Western reading (0x8F is no Windows-1252 sign).
        QTest::newRow("shift_jis header over 3000 rows of one word each")
            << table_bytes("\x8f\xcd,\x91\xe8", 3000, [](int) { return QByteArray("\x87T,\x8f\x98"); }) << QStringLiteral("\u7ae0|\u984c") << 2999
            << QStringLiteral("\u2160|\u5e8f") << "cp932" << "";
        QTest::newRow("3000 shift_jis rows of two words in turn")
            << table_bytes("a,b", 3000, [](int i) { return QByteArray(i % 2 ? "\x87T,\x8f\x98" : "\x8f\xcd,\x91\xe8"); }) << "a|b" << 2998
            << QStringLiteral("\u7ae0|\u984c") << "cp932" << "";
        for (const int at : {1, 2990}) {
            QTest::addRow("one shift_jis word at row %d of 3000", at)
                << table_bytes("id,city", 3000, [at](int i) { return QByteArray::number(i) + ',' + (i == at ? QByteArray("\x93\x8c\x8b\x9e") : "x"); })
                << "id|city" << at << QStringLiteral("%1|\u6771\u4eac").arg(at) << "cp932" << "";
        }
        // A lone word of the other families stays Windows-1252 (they write in 0xA1-0xFE, which a Western text
        // shares), and the note names the family that reads it as CJK letters.
        const struct {
            const char* name;
            QByteArray word;
            QString as1252, other;
            const char* label;
        } lone[] = {
            {"euc-jp", "\xc5\xd4\xbb\xd4", QStringLiteral("\u00c5\u00d4\u00bb\u00d4"), QStringLiteral("\u90fd\u5e02"), "EUC-JP"},
            {"gb18030", "\xb1\xb1\xbe\xa9", QStringLiteral("\u00b1\u00b1\u00be\u00a9"), QStringLiteral("\u5317\u4eac"), "GB18030"},
            {"big5", "\xab\xb0\xa5\xab", QStringLiteral("\u00ab\u00b0\u00a5\u00ab"), QStringLiteral("\u57ce\u5e02"), "Big5"},
            {"euc-kr", "\xb5\xb5\xbd\xc3", QStringLiteral("\u00b5\u00b5\u00bd\u00c3"), QStringLiteral("\ub3c4\uc2dc"), "EUC-KR"},
            // Words whose bytes read as CJK letters in several families, uchardet naming the wrong one: the
            // family named is the one whose reading is common characters of its script (高雄 is 蔼动 in
            // GB18030, 부산 何魂, 臺中市 籓いカ, kana no Chinese text writes).
            {"big5 kaohsiung", "\xb0\xaa\xb6\xaf", QStringLiteral("\u00b0\u00aa\u00b6\u00af"), QStringLiteral("\u9ad8\u96c4"), "Big5"},
            {"euc-kr busan", "\xba\xce\xbb\xea", QStringLiteral("\u00ba\u00ce\u00bb\u00ea"), QStringLiteral("\ubd80\uc0b0"), "EUC-KR"},
            {"big5 taichung city", "\xbbO\xa4\xa4\xa5\xab", QStringLiteral("\u00bbO\u00a4\u00a4\u00a5\u00ab"),
             QStringLiteral("\u81fa\u4e2d\u5e02"), "Big5"},
            {"euc-kr seoul", "\xbc\xad\xbf\xef", QStringLiteral("\u00bc\u00ad\u00bf\u00ef"), QStringLiteral("\uc11c\uc6b8"), "EUC-KR"},
            {"big5 taipei", "\xa5x\xa5_", QStringLiteral("\u00a5x\u00a5_"), QStringLiteral("\u53f0\u5317"), "Big5"},
            {"gb18030 shanghai", "\xc9\xcf\xba\xa3", QStringLiteral("\u00c9\u00cf\u00ba\u00a3"), QStringLiteral("\u4e0a\u6d77"), "GB18030"},
            {"euc-jp tokyo", "\xc5\xec\xb5\xfe", QStringLiteral("\u00c5\u00ec\u00b5\u00fe"), QStringLiteral("\u6771\u4eac"), "EUC-JP"},
        };
        for (const auto& l : lone) {
            const QString note = kept + QStringLiteral("%1 fits the file's bytes about as well (\"%2\" would read \"%3\" in %1)")
                                            .arg(QLatin1String(l.label), l.as1252, l.other);
            QTest::addRow("%s header alone over 3000 numeric rows", l.name) << table_bytes(l.word, 3000, numbers) << l.as1252 << 2999 << "2999"
                                                                            << "windows-1252" << note;
            QTest::addRow("one %s word at row 2990 of 3000", l.name)
                << table_bytes("id,city", 3000, [&l](int i) { return QByteArray::number(i) + ',' + (i == 2990 ? l.word : QByteArray("x")); })
                << "id|city" << 2990 << QStringLiteral("2990|") + l.as1252 << "windows-1252" << note;
        }
        // Western files stay Windows-1252 however their letters and signs lie.
        const QByteArray names[] = {"M\xfcller,Z\xfcrich", "Jos\xe9,M\xe1laga", "Zo\xeb,K\xf6ln", "Fran\xe7ois,caf\xe9", "\x8e" "arko,\x8a" "ibenik"};
        QTest::newRow("latin-1 names over 3000 rows") << table_bytes("name,city", 3000, [&names](int i) { return names[i % 5]; }) << "name|city" << 2999
                                                      << QStringLiteral("\u017darko|\u0160ibenik") << "windows-1252" << "";
        QTest::newRow("windows-1252 quotes and euro signs over 3000 rows")
            << table_bytes("id,quote,price", 3000, [](int i) { return QByteArray::number(i) + ",\x93Hello\x94 she said,\x80 " + QByteArray::number(i); })
            << "id|quote|price" << 2999 << QStringLiteral("2999|\u201cHello\u201d she said|\u20ac 2999") << "windows-1252" << "";
        QTest::newRow("latin-1 header alone over 3000 numeric rows") << table_bytes("Gr\xf6\xdf" "e", 3000, numbers) << QStringLiteral("Gr\u00f6\u00dfe")
                                                                     << 2999 << "2999" << "windows-1252" << "";
        QTest::newRow("one latin-1 word at row 2990 of 3000")
            << table_bytes("id,city", 3000, [](int i) { return QByteArray::number(i) + ',' + (i == 2990 ? QByteArray("Z\xfcrich") : "x"); })
            << "id|city" << 2990 << QStringLiteral("2990|Z\u00fcrich") << "windows-1252" << "";
        // Two quotes are one kanji in Shift-JIS: a word of it alone is told, not taken.
        QTest::newRow("one pair of quotes at row 2990 of 3000")
            << table_bytes("id,q", 3000, [](int i) { return QByteArray::number(i) + ',' + (i == 2990 ? QByteArray("\x93\x94") : "x"); }) << "id|q" << 2990
            << QStringLiteral("2990|\u201c\u201d") << "windows-1252"
            << kept + QStringLiteral("Shift_JIS fits the file's bytes about as well (\"\u201c\u201d\" would read \"\u706f\" in Shift_JIS)");
    }

    void decided_on_non_ascii_lines() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, header);
        QFETCH(int, row);
        QFETCH(QString, values);
        QFETCH(QString, encoding);
        QFETCH(QString, note);
        const QString path = tmp(QStringLiteral("decided.csv"));
        write_file(path, bytes);

        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.columns().join(QLatin1Char('|')), header);
        QStringList got;
        for (int c = 0; c < df.column_count(); ++c) got << df.value_text(row, c);
        QCOMPARE(got.join(QLatin1Char('|')), values);
        QCOMPARE(text_encoding_name(*load_conf(*m.ws())->encoding), encoding);
        // Where the other reading fits about as well, a warning names the choice and the other reading.
        QStringList notes;
        for (const ActivityLog& a : m.ws()->activity_log_list())
            if (a.activity_text.contains(QLatin1String("fits the file's bytes"))) {
                QCOMPARE(a.activity_state, std::optional(ActivityState::WARNING));
                notes << a.activity_text;
            }
        if (note.isEmpty()) {
            QVERIFY2(notes.isEmpty(), qPrintable(notes.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(notes.size(), 1);
            QVERIFY2(notes[0].startsWith(note), qPrintable(notes[0]));
            // How to have the other reading: the encoding the note names after "though".
            const QString other = note.section(QLatin1String(", though "), 1).section(QLatin1String(" fits"), 0, 0);
            QVERIFY2(notes[0].endsWith(QStringLiteral("To have the text read as %1, save the file as UTF-8 and load it again.").arg(other)),
                     qPrintable(notes[0]));
        }

        // The explorer's preview reads its head the same way.
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QVERIFY(s.preview_df);
        QCOMPARE(s.preview_df->columns().join(QLatin1Char('|')), header);
        if (row < s.preview_df->row_count()) {
            QStringList shown;
            for (int c = 0; c < s.preview_df->column_count(); ++c) shown << s.preview_df->value_text(row, c);
            QCOMPARE(shown.join(QLatin1Char('|')), values);
        }
    }

    // Single-byte code pages of other scripts: uchardet's answer, or the look-alike of its script that reads the
    // sample as that script's letters with fewer odd words, where the bytes read so; Windows-1252 where the sample
    // cannot tell (a Latin text too short to outweigh Windows-1252's reading) or reads as Western text.
    void single_byte_pages_data() {
        QTest::addColumn<QString>("text");     // the table as written
        QTest::addColumn<QString>("codec");    // the Python codec it is written in
        QTest::addColumn<QString>("encoding"); // recorded
        QTest::addColumn<QString>("note");     // how the activity log's note on another reading starts, "" for none
        QTest::addColumn<bool>("as_written");  // the frame's texts are the table's own

        const auto rows = [](const char* language, int n) { return vnt_test::codepage_rows(language, n); };
        // A Russian spreadsheet's CSV, and the other Cyrillic pages: case swapped in KOI8-R, signs in ISO-8859-5
        // where the others read letters.
        QTest::newRow("windows-1251, 5000 rows") << rows("ru", 5000) << "cp1251" << "windows-1251" << "" << true;
        QTest::newRow("windows-1251, 40 rows") << rows("ru", 40) << "cp1251" << "windows-1251" << "" << true;
        QTest::newRow("windows-1251, 3 rows") << rows("ru", 3) << "cp1251" << "windows-1251" << "" << true;
        QTest::newRow("koi8-r") << rows("ru", 40) << "koi8_r" << "koi8-r" << "" << true;
        QTest::newRow("iso-8859-5") << rows("ru", 40) << "iso8859_5" << "iso-8859-5" << "" << true;
        // Central European: an ISO-8859-2 `ą` is a sign in Windows-1250, and `ś` of Windows-1250 a control
        // character in ISO-8859-2.
        QTest::newRow("windows-1250") << rows("pl", 60) << "cp1250" << "windows-1250" << "" << true;
        QTest::newRow("iso-8859-2") << rows("pl", 60) << "iso8859_2" << "iso-8859-2" << "" << true;
        // Greek: `Ά` is a closing quote in ISO-8859-7 where Windows-1253 writes it, `¶` the other way round.
        const QString greek = rows("el", 40) + QStringLiteral("41,\u0386\u03bd\u03bd\u03b1 \u0391\u03b8\u03b1\u03bd\u03b1\u03c3\u03af\u03bf\u03c5,"
                                                              "\u0386\u03b3\u03b9\u03bf\u03c2 \u039d\u03b9\u03ba\u03cc\u03bb\u03b1\u03bf\u03c2,5.25\n");
        QTest::newRow("windows-1253") << greek << "cp1253" << "windows-1253" << "" << true;
        QTest::newRow("iso-8859-7") << greek << "iso8859_7" << "iso-8859-7" << "" << true;
        // Turkish reads as Western letters in Windows-1252 too (`Ýstanbul`): taken on a sample long enough, and
        // told. uchardet names it ISO-8859-9 either way; bytes 0x80-0x9F (here the euro sign) are Windows-1254's.
        const QString turkish = QStringLiteral("ISO-8859-9 was chosen, though Windows-1252 fits the file's bytes about as well (\"");
        QTest::newRow("iso-8859-9") << rows("tr", 60) << "iso8859_9" << "iso-8859-9" << turkish << true;
        QTest::newRow("windows-1254")
            << QString(rows("tr", 60)).replace(QStringLiteral(",1"), QStringLiteral(",\u20ac1")) << "cp1254" << "windows-1254"
            << QStringLiteral("Windows-1254 was chosen, though Windows-1252 fits the file's bytes about as well (\"") << true;
        // Hebrew and Arabic. ISO-8859-8 writes Hebrew letters where Windows-1255 does, and its text reads the same there.
        QTest::newRow("windows-1255") << rows("he", 40) << "cp1255" << "windows-1255" << "" << true;
        QTest::newRow("iso-8859-8") << rows("he", 40) << "iso8859_8" << "windows-1255" << "" << true;
        QTest::newRow("windows-1256") << rows("ar", 40) << "cp1256" << "windows-1256" << "" << true;
        QTest::newRow("iso-8859-6") << rows("ar", 40) << "iso8859_6" << "iso-8859-6" << "" << true;
        // Baltic: Lithuanian in Windows-1252 is Western letters too (`Þemaitis`).
        QTest::newRow("iso-8859-13") << rows("lt", 60) << "iso8859_13" << "iso-8859-13"
                                     << QStringLiteral("ISO-8859-13 was chosen, though Windows-1252 fits the file's bytes about as well (\"") << true;
        QTest::newRow("windows-1257")
            << QString(rows("lt", 60)).replace(QStringLiteral(",1"), QStringLiteral(",\u201e1")) << "cp1257" << "windows-1257"
            << QStringLiteral("Windows-1257 was chosen, though Windows-1252 fits the file's bytes about as well (\"") << true;
        // Western files stay Windows-1252, whatever uchardet makes of a word repeated down a column.
        for (const char* language : {"de", "fr", "es"})
            QTest::addRow("windows-1252, %s", language) << rows(language, 300) << "cp1252" << "windows-1252" << "" << true;
        QString cafe = QStringLiteral("id,name\n");
        for (int i = 0; i < 3000; ++i) cafe += QStringLiteral("%1,caf\u00e9 %2\n").arg(i).arg(i % 7);
        QTest::newRow("windows-1252, one word repeated") << cafe << "cp1252" << "windows-1252" << "" << true;
        // Three rows of Turkish cannot tell Windows-1252's Western letters from ISO-8859-9's: Windows-1252, and the
        // note names the other.
        QTest::newRow("a short turkish file") << rows("tr", 3) << "cp1254" << "windows-1252"
                                              << QStringLiteral("Windows-1252 was chosen, though ISO-8859-9 fits the file's bytes about as well (\"")
                                              << false;
    }

    void single_byte_pages() {
        QFETCH(QString, text);
        QFETCH(QString, codec);
        QFETCH(QString, encoding);
        QFETCH(QString, note);
        QFETCH(bool, as_written);
        const QByteArray bytes = vnt_test::python_encoded(text, codec);
        QVERIFY(!bytes.isEmpty());
        const QString path = tmp(QStringLiteral("page %1.csv").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(','), QLatin1Char(' '))));
        write_file(path, bytes);
        // What the exported code reads: the bytes in the recorded encoding, by Python's own codec.
        const QString read = vnt_test::python_decoded(bytes, encoding);
        QCOMPARE(read == text, as_written);

        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        QCOMPARE(text_encoding_name(*load_conf(*m.ws())->encoding), encoding);
        const DataFrame df = m.ws()->df();
        QCOMPARE(frame_column(df, 1), column_of(read, 1));
        QCOMPARE(frame_column(df, df.column_count() > 2 ? 2 : 1), column_of(read, df.column_count() > 2 ? 2 : 1));
        QStringList notes;
        for (const ActivityLog& a : m.ws()->activity_log_list())
            if (a.activity_text.contains(QLatin1String("fits the file's bytes"))) {
                QCOMPARE(a.activity_state, std::optional(ActivityState::WARNING));
                notes << a.activity_text;
            }
        if (note.isEmpty()) {
            QVERIFY2(notes.isEmpty(), qPrintable(notes.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(notes.size(), 1);
            QVERIFY2(notes[0].startsWith(note), qPrintable(notes[0]));
            // The field named reads so in both: the chosen reading is the frame's.
            const QString as_chosen = notes[0].mid(note.size()).section(QLatin1Char('"'), 0, 0);
            QVERIFY2(read.contains(as_chosen), qPrintable(notes[0]));
        }

        // The explorer's preview reads the head the same way.
        const FileReadStats s = LocalFile::get_file_read_stats(path);
        QVERIFY(s.preview_df);
        QCOMPARE(frame_column(*s.preview_df, 1), column_of(read, 1).mid(0, int(s.preview_df->row_count())));
        // Saved without data and reopened: read again as recorded.
        const QString file = tmp(QStringLiteral("page.vnt"));
        QVERIFY(m.save_ws(std::make_shared<LocalFileConnConf>(file), false).success);
        WorksheetManager back;
        const OPResult o = back.load({std::make_shared<LocalFileConnConf>(file), std::nullopt});
        QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
        QCOMPARE(frame_column(back.ws()->df(), 1).mid(0, 20), column_of(read, 1).mid(0, 20));
        QCOMPARE(load_conf(*back.ws())->encoding, load_conf(*m.ws())->encoding);
    }

    // Every byte above 0x7F of each page, in a file recorded in that page: as Python's codec of the recorded
    // name reads it, a byte the page leaves undefined as its Latin-1 code point.
    void single_byte_pages_read_every_byte_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"windows-1250", "windows-1251", "windows-1253", "windows-1254", "windows-1255", "windows-1256",
                                 "windows-1257", "koi8-r", "iso-8859-2", "iso-8859-5", "iso-8859-6", "iso-8859-7", "iso-8859-8",
                                 "iso-8859-9", "iso-8859-13"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    void single_byte_pages_read_every_byte() {
        QFETCH(QString, name);
        const std::optional<TextEncoding> e = text_encoding_from_name(name);
        QVERIFY(e);
        QVERIFY(is_single_byte_page(*e));
        QCOMPARE(text_encoding_name(*e), name);
        QByteArray high;
        for (int b = 0x80; b <= 0xFF; ++b) high += char(b);
        const QByteArray bytes = "k,v\nall,\"" + high + "\"\n";
        const QString path = tmp(QStringLiteral("every byte %1.csv").arg(name));
        write_file(path, bytes);
        auto conf = std::make_shared<LocalFileConnConf>(path);
        conf->encoding = *e;
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({conf, std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const QString want = vnt_test::python_decoded(high, name);
        QCOMPARE(want.size(), 128);
        const QString got = m.ws()->df().value_text(0, 1);
        for (int i = 0; i < 128; ++i)
            QVERIFY2(got.size() == 128 && got[i] == want[i],
                     qPrintable(QStringLiteral("byte 0x%1: U+%2 against Python's U+%3")
                                    .arg(0x80 + i, 0, 16)
                                    .arg(got.size() == 128 ? got[i].unicode() : 0, 4, 16, QLatin1Char('0'))
                                    .arg(want[i].unicode(), 4, 16, QLatin1Char('0'))));
    }

    void invalid_byte_deep_inside_data() {
        QTest::addColumn<QString>("file");
        QTest::newRow("csv") << "deep.csv";
        // JSON's first block alone is checked before read_json refuses the byte; then the whole file is.
        QTest::newRow("json records") << "deep.json";
    }

    void invalid_byte_deep_inside() {
        QFETCH(QString, file);
        // Valid UTF-8 for far more rows than the type sniffer samples, then one Windows-1252 byte: the whole
        // file is read as Windows-1252 (never with replacement characters, never refused).
        const bool json = file.endsWith(QLatin1String(".json"));
        QByteArray bytes = json ? "" : "id,name\n";
        for (int i = 0; i < 30000; ++i)
            bytes += json ? "{\"id\":" + QByteArray::number(i) + ",\"name\":\"Jos\xC3\xA9\"}\n" : QByteArray::number(i) + ",Jos\xC3\xA9\n";
        bytes += json ? "{\"id\":30000,\"name\":\"Jos\xE9\"}\n" : "30000,Jos\xE9\n";
        QVERIFY(bytes.size() > kTextHeadBlock);
        const QString path = tmp(file);
        write_file(path, bytes);
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.row_count(), qint64(30001));
        QCOMPARE(df.value_text(0, 1), QStringLiteral("Jos\u00c3\u00a9"));
        QCOMPARE(df.value_text(30000, 1), QStringLiteral("Jos\u00e9"));
        QCOMPARE(load_conf(*m.ws())->encoding, std::optional(TextEncoding::Windows1252));
    }

    // A file in any encoding reads every value as the same text in UTF-8 does: what the scans after the create
    // find past the sniffer's rows (a fraction, a whole number past int64 or past 64 bits, a time finer than a
    // microsecond, the word None) is found in UTF-16 too, marked or not, either order. Tab separated, as a
    // spreadsheet's "Unicode Text" export.
    void values_past_the_sample_read_as_in_utf8_data() {
        QTest::addColumn<QString>("column");  // the second column's value at row 25 000 (the others: i % 50)
        QTest::addColumn<QString>("dtype");   // its type, read as UTF-8
        QTest::addColumn<QString>("told");    // what the load tells of it, read as UTF-8
        QTest::addColumn<QString>("form");
        const struct {
            const char *tag, *late, *dtype, *told;
        } values[] = {{"a fraction", "12.99", "float64", ""},
                      {"an exponent", "1e3", "float64", ""},
                      {"a whole number past int64", "9223372036854775808", "uint64", "Column v holds whole numbers above"},
                      {"a whole number past 64 bits", "123456789012345678901234567890", "object", "Column v holds whole numbers wider than"},
                      {"a time finer than a microsecond", "2022-03-04 05:06:07.123456789", "datetime64[ns]",
                       "Column v holds times finer than a microsecond (1 value, such as 2022-03-04 05:06:07.123456789)"},
                      {"the word None", "None", "float64", "Column v: the word None was read as a missing value (1 cell)"}};
        for (const auto& v : values)
            for (const char* form : {"utf-8 with a mark", "utf-16 le", "utf-16 be", "utf-16 le without a mark", "utf-16 be without a mark",
                                     "windows-1252"})
                QTest::addRow("%s, %s", v.tag, form) << QString::fromLatin1(v.late) << QString::fromLatin1(v.dtype) << QString::fromLatin1(v.told)
                                                     << QString::fromLatin1(form);
    }
    void values_past_the_sample_read_as_in_utf8() {
        QFETCH(QString, column);
        QFETCH(QString, dtype);
        QFETCH(QString, told);
        QFETCH(QString, form);
        const bool time = column.contains(u':');
        QString text = QStringLiteral("id\tv\tname\n");
        for (int i = 0; i < 30'000; ++i)
            text += QString::number(i) + u'\t' +
                    (i == 25'000 ? column : time ? QStringLiteral("2022-03-04 05:06:%1.123456").arg(10 + i % 50) : QString::number(i % 50)) +
                    QStringLiteral("\tcaf\u00e9 %1\n").arg(i % 7);
        const auto loaded = [this](const QString& file, const QByteArray& bytes, QString* encoding) {
            const QString path = tmp(file);
            write_file(path, bytes);
            WorksheetManager m({}, all_rows());
            const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
            if (!r.success) return QStringLiteral("failed: ") + r.msg.value_or(QString()) + QStringLiteral(" | ") + r.details.value_or(QString());
            *encoding = text_encoding_name(*load_conf(*m.ws())->encoding);
            QStringList told;  // what the load told, but for the encoding it read
            for (const ActivityLog& a : m.ws()->activity_log_list())
                if (a.activity_text.startsWith(QLatin1String("Column"))) told << a.activity_text;
            return vnt_test::dump(m.ws()->df()) + u'\n' + told.join(u'\n');
        };
        QString encoding;
        const QString want = loaded(QStringLiteral("past_sample_utf8.txt"), text.toUtf8(), &encoding);
        QCOMPARE(encoding, QStringLiteral("utf-8"));
        QVERIFY2(want.startsWith(QStringLiteral("id:int64 | v:%1 | name:object\n").arg(dtype)), qPrintable(want.left(300)));
        if (told.isEmpty()) QVERIFY2(!want.contains(QStringLiteral("\nColumn")), qPrintable(want.right(600)));
        else QVERIFY2(want.contains(u'\n' + told), qPrintable(want.right(600)));
        QByteArray bytes;
        QString named = QStringLiteral("utf-16");
        if (form == QLatin1String("utf-8 with a mark")) {
            bytes = "\xEF\xBB\xBF" + text.toUtf8();
            named = QStringLiteral("utf-8");
        } else if (form == QLatin1String("windows-1252")) {
            bytes = text.toLatin1();
            named = QStringLiteral("windows-1252");
        } else {
            bytes = encoded(text, form.contains(QLatin1String("be")) ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
            if (form.contains(QLatin1String("without"))) bytes = bytes.mid(2);
        }
        const QString got = loaded(QStringLiteral("past_sample_") + QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("_")) + QStringLiteral(".txt"),
                                   bytes, &encoding);
        QCOMPARE(encoding, named);
        if (got != want) {
            const QStringList g = got.split(u'\n'), w = want.split(u'\n');
            qsizetype i = 0;
            while (i < g.size() && i < w.size() && g[i] == w[i]) ++i;
            QFAIL(qPrintable(QStringLiteral("line %1 differs: got \"%2\", UTF-8 gives \"%3\"").arg(i).arg(g.value(i), w.value(i))));
        }
    }

    // A UTF-16 file reads as its text in UTF-8 does where a rule of the load reads its lines or bytes: line breaks
    // of each kind, rows shorter or longer than the header, a one-column file's blank lines, quoted breaks, and
    // characters past U+FFFF; marked or not, either order.
    void utf16_lines_read_as_in_utf8_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("form");
        const struct {
            const char* tag;
            QString text;
        } texts[] = {{"crlf breaks", QStringLiteral("a,b\r\n1,x\r\n2,y\r\n")},
                     {"mixed breaks", QStringLiteral("a,b\n1,x\r\n2,y\n3,z\r\n")},
                     {"short rows", QStringLiteral("a,b,c\n1,2,3\n4,5\n6,7,8\n")},
                     {"a longer row", QStringLiteral("a,b\n1,2\n3,4,5\n")},
                     {"one column with blank lines", QStringLiteral("a\n1\n\n2\n\n3\n")},
                     {"quoted breaks", QStringLiteral("a,b\n\"x\r\ny\",1\n\"caf\u00e9\",2\n")},
                     {"a character past U+FFFF", QStringLiteral("a,b\n1,x\n2,\U0001F600 \u20ac\n3,y\n4,z\n5,w\n")},
                     // Pairs whose halves hold a NUL byte (U+1F600 is D83D DE00, U+10000 D800 DC00), at the top and
                     // in a column of them.
                     {"characters past U+FFFF in every row", QStringLiteral("e,n\n\U0001F600,1\n\U00010000,2\n\U0001F680 x,3\n\U00010000\U0001F600,4\n")},
                     {"semicolons and decimal texts", QStringLiteral("name;v\nJos\u00e9;1,5\nEuro;\u20ac 5\n")},
                     {"header alone", QStringLiteral("a,b\n")}};
        for (const auto& t : texts)
            for (const char* form : {"le", "be", "le without a mark", "be without a mark"})
                QTest::addRow("%s, %s", t.tag, form) << t.text << QString::fromLatin1(form);
    }
    void utf16_lines_read_as_in_utf8() {
        QFETCH(QString, text);
        QFETCH(QString, form);
        const auto loaded = [this](const QString& file, const QByteArray& bytes) {
            const QString path = tmp(file);
            write_file(path, bytes);
            WorksheetManager m({}, all_rows());
            const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
            if (!r.success) return QStringLiteral("failed: ") + r.msg.value_or(QString()).replace(path, QStringLiteral("FILE"));
            QStringList told;
            for (const ActivityLog& a : m.ws()->activity_log_list())
                if (a.activity_text.startsWith(QLatin1String("Column")) || a.activity_text.contains(QLatin1String("row"))) told << a.activity_text;
            return vnt_test::dump(m.ws()->df()) + u'\n' + told.join(u'\n');
        };
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression(QStringLiteral("[^a-zA-Z0-9]+")), QStringLiteral("_"));
        const QString want = loaded(QStringLiteral("lines_utf8_") + name + QStringLiteral(".csv"), text.toUtf8());
        QByteArray bytes = encoded(text, form.startsWith(QLatin1String("be")) ? QStringConverter::Utf16BE : QStringConverter::Utf16LE);
        if (form.contains(QLatin1String("without"))) bytes = bytes.mid(2);
        QCOMPARE(loaded(QStringLiteral("lines_utf16_") + name + QStringLiteral(".csv"), bytes), want);
    }

    void replay_reads_the_same_way_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("windows-1252") << QByteArray("name,temp\nJos\xE9,20\xB0\nEuro,\x80 5\n");
        QTest::newRow("utf-16 be") << encoded(QStringLiteral("name,temp\nJos\u00e9,20\u00b0\nEuro,\u20ac 5\n"),
                                                QStringConverter::Utf16BE);
        QTest::newRow("utf-16 le") << encoded(QStringLiteral("name,temp\nJos\u00e9,20\u00b0\nEuro,\u20ac 5\n"),
                                                QStringConverter::Utf16LE);
    }

    void replay_reads_the_same_way() {
        QFETCH(QByteArray, bytes);
        const QString source = tmp(QStringLiteral("replay %1.csv").arg(QTest::currentDataTag()));
        write_file(source, bytes);
        const QString expected = QStringLiteral("name:object | temp:object\nJos\u00e9 | 20\u00b0\nEuro | \u20ac 5");

        // A sample of one row: the export reads the source again, with every row.
        auto m = std::make_shared<WorksheetManager>();
        QVERIFY(m->load({std::make_shared<LocalFileConnConf>(source, QStringLiteral("TOP"), 1), std::nullopt}).success);
        QCOMPARE(m->ws()->df().row_count(), qint64(1));
        const QString out = tmp(QStringLiteral("replay %1 out.csv").arg(QTest::currentDataTag()));
        const OPResult e = m->export_to_csv(out);
        QVERIFY2(e.success, qPrintable(e.msg.value_or("")));
        QFile written(out);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()), QStringLiteral("name,temp\nJos\u00e9,20\u00b0\nEuro,\u20ac 5\n"));

        // Saved without data and reopened: the source is read again as recorded.
        const QString file = tmp(QStringLiteral("replay %1.vnt").arg(QTest::currentDataTag()));
        auto all = std::make_shared<WorksheetManager>(nullptr, all_rows());
        QVERIFY(all->load({std::make_shared<LocalFileConnConf>(source), std::nullopt}).success);
        QVERIFY(all->save_ws(std::make_shared<LocalFileConnConf>(file), false).success);
        WorksheetManager back;
        const OPResult o = back.load({std::make_shared<LocalFileConnConf>(file), std::nullopt});
        QVERIFY2(o.success, qPrintable(o.msg.value_or("") + " | " + o.details.value_or("")));
        QCOMPARE(vnt_test::dump(back.ws()->df()), expected);
        QCOMPARE(load_conf(*back.ws())->encoding, load_conf(*all->ws())->encoding);
    }

    void recorded_encoding_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QJsonValue>("encoding");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<std::optional<TextEncoding>>("read_as");
        QTest::addColumn<QString>("cell");
        // Saved before encodings were recorded: the bytes decide, as for a new load.
        QTest::newRow("absent") << QByteArray("name\nJos\xE9\n") << QJsonValue(QJsonValue::Undefined) << true << std::optional(TextEncoding::Windows1252)
                                << QStringLiteral("Jos\u00e9");
        // Recorded as Windows-1252: read so even where the bytes happen to be valid UTF-8.
        QTest::newRow("windows-1252") << QByteArray("name\nJos\xC3\xA9\n") << QJsonValue(QStringLiteral("windows-1252"))
                                      << true << std::optional(TextEncoding::Windows1252)
                                      << QStringLiteral("Jos\u00c3\u00a9");
        QTest::newRow("unknown") << QByteArray("name\nx\n") << QJsonValue(QStringLiteral("ebcdic")) << false << std::optional<TextEncoding>()
                                 << QString();
        QTest::newRow("other case") << QByteArray("name\nx\n") << QJsonValue(QStringLiteral("UTF-8")) << false << std::optional<TextEncoding>()
                                    << QString();
        QTest::newRow("not a text") << QByteArray("name\nx\n") << QJsonValue(8) << false << std::optional<TextEncoding>() << QString();
    }

    void recorded_encoding() {
        QFETCH(QByteArray, bytes);
        QFETCH(QJsonValue, encoding);
        QFETCH(bool, accepted);
        QFETCH(std::optional<TextEncoding>, read_as);
        QFETCH(QString, cell);
        const QString source = tmp("recorded.csv");
        write_file(source, bytes);
        QJsonObject d{{"conn_type", "LOCAL_FILE"}, {"file_path", source}};
        if (!encoding.isUndefined()) d.insert(QStringLiteral("encoding"), encoding);
        QJsonObject step{{"step_type", "LOAD"}, {"step_params", QJsonObject{{"CONN_CONF", d}}}};
        if (!accepted) {
            try {
                Step::from_dict(step);
                QFAIL("an unknown encoding was accepted");
            } catch (const CoreError& e) {
                QVERIFY2(e.message().contains(QStringLiteral("unknown text encoding")), qPrintable(e.message()));
            }
            return;
        }
        const Step s = Step::from_dict(step);
        const ConnConfPtr conf = s.step_params.value(StepParam::CONN_CONF).value<ConnConfPtr>();
        WorksheetManager m({}, all_rows());
        QVERIFY(m.load({conf, std::nullopt}).success);
        QCOMPARE(m.ws()->df().value_text(0, 0), cell);
        QCOMPARE(load_conf(*m.ws())->encoding, read_as);
    }

    void recorded_utf8_is_never_read_as_windows1252() {
        // A file recorded as UTF-8 that is no longer UTF-8 is refused, as read_csv refuses it.
        const QString source = tmp("was utf8.csv");
        write_file(source, "name\nJos\xE9\n");
        auto conf = std::make_shared<LocalFileConnConf>(source);
        conf->encoding = TextEncoding::Utf8;
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({conf, std::nullopt});
        QVERIFY(!r.success);
        QVERIFY2(r.msg.value_or("").contains(QStringLiteral("not UTF-8")), qPrintable(r.msg.value_or("")));
    }

    void large_file_check_data() {
        // A file of many MB is checked in parts on several threads: sequences across a part's edge (at half
        // of a 17 MiB file when two or more threads check it) must count as what they are.
        QTest::addColumn<int>("at");  // offset from the middle
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("euro sign ending at the edge") << -2 << QByteArray("\xE2\x82\xAC") << true;
        QTest::newRow("euro sign across the edge") << -1 << QByteArray("\xE2\x82\xAC") << true;
        QTest::newRow("four bytes across the edge") << -1 << QByteArray("\xF0\x9F\x98\x80") << true;
        QTest::newRow("euro sign from the edge") << 0 << QByteArray("\xE2\x82\xAC") << true;
        QTest::newRow("lone continuation at the edge") << 0 << QByteArray("\x80") << false;
        QTest::newRow("sequence cut at the edge") << -1 << QByteArray("\xE2\x82") << false;
        QTest::newRow("continuation after a whole sequence") << -2 << QByteArray("\xC3\xA9\x80") << false;
        QTest::newRow("cut at the very end") << 0 << QByteArray() << false;
    }

    void large_file_check() {
        QFETCH(int, at);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const qsizetype size = 17 * 1024 * 1024;
        QByteArray data(size, 'a');
        data.replace(size / 2 + at, bytes.size(), bytes);
        if (bytes.isEmpty()) data[size - 1] = char(0xC3);
        const QString path = tmp("large.csv");
        write_file(path, data);
        const TextCheck c = check_text_file(path);
        QFile::remove(path);
        QCOMPARE(c.encoding == TextEncoding::Utf8, utf8);
        QVERIFY(c.fully_checked);
    }

    void check_with_word_search_data() {
        // The check and the search for a word share one reading of the file in 256 KiB pieces on several threads.
        QTest::addColumn<Puts>("put");  // bytes at offsets of a 17 MiB file of 'a'
        QTest::addColumn<bool>("utf8");
        // 1 yes, 0 no, -1 not known (or found, should a thread reach the word before another one the byte that
        // ends the reading): never a no for a file that holds the word.
        QTest::addColumn<int>("holds");
        constexpr qsizetype kPiece = qsizetype(256) << 10;
        QTest::newRow("no word") << Puts{} << true << 0;
        QTest::newRow("word across a piece's edge") << Puts{{40 * kPiece - 2, "None"}} << true << 1;
        QTest::newRow("word at the very end") << Puts{{17 * 1024 * 1024 - 4, "None"}} << true << 1;
        QTest::newRow("word part by part") << Puts{{3 * kPiece - 3, "Non"}, {5 * kPiece - 1, "N"}} << true << 0;
        QTest::newRow("word beside a character across the edge")
            << Puts{{20 * kPiece - 1, "\xE2\x82\xAC"}, {20 * kPiece + 2, "None"}} << true << 1;
        QTest::newRow("word before an invalid byte") << Puts{{kPiece, "None"}, {60 * kPiece, "\xE9"}} << false << 1;
        QTest::newRow("invalid byte before the word") << Puts{{100, "\xE9"}, {17 * 1024 * 1024 - 4, "None"}} << false << -1;
    }

    void check_with_word_search() {
        QFETCH(Puts, put);
        QFETCH(bool, utf8);
        QFETCH(int, holds);
        QByteArray data(17 * 1024 * 1024, 'a');
        for (const auto& [at, bytes] : put) data.replace(at, bytes.size(), bytes);
        const QString path = tmp("search.csv");
        write_file(path, data);
        std::optional<bool> found;
        const TextCheck c = check_text_file(path, QByteArrayLiteral("None"), found);
        QCOMPARE(check_text_file(path).encoding, c.encoding);  // the check alone says the same
        QFile::remove(path);
        QCOMPARE(c.encoding == TextEncoding::Utf8, utf8);
        if (holds < 0) QVERIFY(found != std::optional<bool>(false));
        else QCOMPARE(found, std::optional<bool>(holds == 1));
    }

    void decode_head_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("utf-8 bom dropped") << QByteArray("\xEF\xBB\xBF" "a\xC3\xA9") << true << QStringLiteral("a\u00e9")
                                           << "utf-8";
        // A head cut inside a multi-byte sequence is still UTF-8; the cut character is left out.
        QTest::newRow("utf-8 cut head") << QByteArray("a\xC3\xA9\xE2\x82") << false << QStringLiteral("a\u00e9") << "utf-8";
        QTest::newRow("utf-8 cut whole") << QByteArray("a\xC3\xA9\xE2\x82") << true << QStringLiteral("a\u00c3\u00a9\u00e2\u201a")
                                         << "windows-1252";
        QTest::newRow("utf-16 le") << encoded(QStringLiteral("a\u20ac"), QStringConverter::Utf16LE) << false
                                   << QStringLiteral("a\u20ac") << "utf-16";
        QTest::newRow("utf-16 be") << encoded(QStringLiteral("a\u20ac"), QStringConverter::Utf16BE) << false
                                   << QStringLiteral("a\u20ac") << "utf-16";
        QTest::newRow("windows-1252") << QByteArray("\x80 5\xB0") << false << QStringLiteral("\u20ac 5\u00b0")
                                      << "windows-1252";
        // A head of a Russian table (pasted text, a preview): read in its page as the whole file is.
        const QString ru = vnt_test::codepage_rows("ru", 40);
        QTest::newRow("windows-1251 head") << vnt_test::python_encoded(ru, QStringLiteral("cp1251")) << false << ru << "windows-1251";
        QTest::newRow("koi8-r head") << vnt_test::python_encoded(ru, QStringLiteral("koi8_r")) << false << ru << "koi8-r";
    }

    void decode_head() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(QString, text);
        QFETCH(QString, encoding);
        const DecodedText d = decode_text_bytes(bytes, complete);
        QCOMPARE(d.text, text);
        QCOMPARE(text_encoding_name(d.check.encoding), encoding);
    }

    void pasted_text_keeps_characters() {
        const DataFrame df = DataFrame::from_csv_text(QStringLiteral("\ufeffname\ttemp\nJos\u00e9\t20\u00b0\n"), QLatin1Char('\t'));
        QCOMPARE(vnt_test::dump(df), QStringLiteral("name:object | temp:object\nJos\u00e9 | 20\u00b0"));
    }
};

VNT_TEST_MAIN(TestCoreEncodings)
#include "test_core_encodings.moc"
