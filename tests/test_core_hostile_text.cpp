// Text files and pasted text that are ragged, binary, huge in one field or odd in their names: each is read
// as pandas reads it or refused with its own reason, never with an input line in the message or details.
// The small text readers (model configuration, settings and auto-configuration values, data-preparation
// commands) answer hostile texts in bounded time and memory.
#include "test_common.h"
#include "sampling_fixture.h"

#include "frame_dump.h"

#include "vantoracore/conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/errors.h"
#include "vantoracore/init.h"
#include "vantoracore/models.h"
#include "vantoracore/worksheet.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

using namespace vantoracore;

namespace {

using vnt_test::all_rows;

void write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// pandas' own complaint about the file ("Expected 3 fields in line 5, saw 4"), or "" when it reads it.
QString pandas_complaint(const QString& path, const QString& sep) {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, pandas\n"
                            "try:\n    pandas.read_csv(sys.argv[1], sep=sys.argv[2])\n"
                            "except Exception as e:\n    print(e)\n"),
             path, sep}, vnt_test::ms(60000));
    if (p.timed_out) return QStringLiteral("pandas did not finish: ") + p.words;
    static const QRegularExpression expected(QStringLiteral("Expected \\d+ fields in line \\d+, saw \\d+"));
    const auto m = expected.match(QString::fromUtf8(p.out));
    return m.hasMatch() ? m.captured(0) : QString();
}

// What pandas reads from a file: its names, its row count, then its first three and last two rows ("NA" for
// a missing value), as grid_rows gives the grid's.
QString pandas_rows(const QString& path) {
    const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys, pandas\n"
                            "d = pandas.read_csv(sys.argv[1])\n"
                            "out = [' | '.join(d.columns), str(len(d))]\n"
                            "idx = sorted(set(list(range(min(3, len(d)))) + list(range(max(0, len(d) - 2), len(d)))))\n"
                            "for i in idx:\n"
                            "    out.append(' | '.join('NA' if pandas.isna(v) else str(v) for v in d.iloc[i]))\n"
                            "sys.stdout.buffer.write('\\n'.join(out).encode())\n"),
             path}, vnt_test::ms(60000));
    if (p.timed_out) return QStringLiteral("pandas did not finish: ") + p.words;
    return QString::fromUtf8(p.out + p.err);
}

QString grid_rows(const DataFrame& df) {
    QStringList out{df.columns().join(QStringLiteral(" | ")), QString::number(df.row_count())};
    const qint64 n = df.row_count();
    for (qint64 r = 0; r < n; ++r) {
        if (r >= 3 && r < n - 2) continue;
        QStringList cells;
        for (int c = 0; c < df.column_count(); ++c) cells << (df.is_null(r, c) ? QStringLiteral("NA") : df.value_text(r, c));
        out << cells.join(QStringLiteral(" | "));
    }
    return out.join(QLatin1Char('\n'));
}

QByteArray random_bytes(int n) {
    QRandomGenerator gen(17);
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) b[i] = char(gen.bounded(256));
    return b;
}

long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Values read from a text, the way the settings dialog reads an auto-configuration.
class TextConf : public ConfBase {
public:
    QString get_default_config_dir() const override { return {}; }
    QString get_conf_file_name() const override { return {}; }
};

// A settings text whose key "v" refers `fan` times to a key that refers `fan` times to ... `depth` levels down.
QString nested_references(int depth, int fan, const QString& k0 = QStringLiteral("abcdefgh")) {
    QString t = QStringLiteral("[s]\nk0 = %1\n").arg(k0);
    for (int i = 1; i <= depth; ++i)
        t += QStringLiteral("k%1 = %2\n").arg(QString::number(i), QStringLiteral("%(k%1)s").arg(i - 1).repeated(fan));
    return t + QStringLiteral("v = %(k%1)s\n").arg(depth);
}

QString model_conf(int features) {
    QString t = QStringLiteral("[model]\nname = m\npredicted_label_name = y\nmodel_dir = /m\n[features]\n");
    for (int i = 1; i <= features; ++i) t += QStringLiteral("f%1 = feature_%1\nh%1 = h\n").arg(i);
    return t;
}

// What one reader makes of a text: "<n> features", "<n> steps", "<n> characters", or the refusal's words.
QString read_text(const QString& reader, const QString& text) {
    try {
        if (reader == QLatin1String("conf"))
            return QStringLiteral("%1 features").arg(ModelConfParser(QStringLiteral("m.conf"), text).features_list.size());
        if (reader == QLatin1String("dp")) {
            const DpParse p = WorksheetManager::process_dp_commands(text);
            return p.errors.isEmpty() ? QStringLiteral("%1 steps").arg(p.steps.size()) : p.errors;
        }
        TextConf c;
        c.config() = IniData::parse(text.toUtf8());
        return QStringLiteral("%1 characters").arg(c._get<QString>(QStringLiteral("s"), QStringLiteral("v")).size());
    } catch (const CoreError& e) {
        return e.message();
    }
}

QByteArray rows(int n) {
    QByteArray b;
    for (int i = 0; i < n; ++i) b += QByteArray::number(i) + ",v" + QByteArray::number(i) + "\n";
    return b;
}

}  // namespace

class TestCoreHostileText : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    QString tmp(const QString& name) const { return m_tmp.filePath(name); }

private Q_SLOTS:
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        QVERIFY(m_tmp.isValid());
    }

    void refused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("pandas_agrees");  // pandas refuses the file with the same words

        const QByteArray secret = "secret_cell";
        QTest::newRow("long row") << "long.csv" << QByteArray("a,b,c\n1,2,3\n4,5,6\n7,8,9\n10,11," + secret + ",13\n14,15,16\n")
                                  << "Expected 3 fields in line 5, saw 4" << true;
        // A quoted line break is part of a value, not a new line (pandas counts so too).
        QTest::newRow("quoted break") << "quoted.csv" << QByteArray("a,b,c\n\"x\ny\",2,3\n4,5,6\n7,8," + secret + ",10\n")
                                      << "Expected 3 fields in line 4, saw 4" << true;
        // Blank lines count as lines but are not compared.
        QTest::newRow("blank line") << "blank.csv" << QByteArray("a,b,c\n1,2,3\n\n4,5,6\n7,8," + secret + ",10\n")
                                    << "Expected 3 fields in line 5, saw 4" << true;
        QTest::newRow("crlf") << "crlf.csv" << QByteArray("a,b,c\r\n1,2,3\r\n4,5,6,\"" + secret + "\"\r\n")
                              << "Expected 3 fields in line 3, saw 4" << true;
        // Read as a preamble by DuckDB's sniffer, these first lines would be dropped without a word.
        QTest::newRow("wider rows after the first") << "wider.csv"
                                                    << QByteArray("a,b,c\n1,2,3\n4,5,6,7\n8,9,10,11\n12,13,14," + secret + "\n")
                                                    << "Expected 3 fields in line 3, saw 4" << true;
        QTest::newRow("semicolons") << "semi.txt" << QByteArray("a;b;c\n1;2;3\n4;5;6;" + secret + "\n")
                                    << "Expected 3 fields in line 3, saw 4" << true;
        QTest::newRow("tabs") << "tabs.tsv" << QByteArray("a\tb\tc\n1\t2\t3\n4\t5\t6\t" + secret + "\n")
                              << "Expected 3 fields in line 3, saw 4" << true;
        // pandas pads a short row and names the first longer one, past any short one (short rows: padded_rows).
        QTest::newRow("long row after a short one") << "short_long.csv" << QByteArray("a,b,c\n1,2\n4,5,6\n7,8," + secret + ",10\n")
                                                    << "Expected 3 fields in line 4, saw 4" << true;
        QTest::newRow("long row past the sample after a short one")
            << "short_long_late.csv" << QByteArray("a,b,c\n1,2\n") + QByteArray("4,5,6\n").repeated(25000) + "7,8," + secret + ",10\n"
            << "Expected 3 fields in line 25003, saw 4" << true;

        QTest::newRow("random bytes") << "random.csv" << random_bytes(200000) << "the file does not look like text" << false;
        QTest::newRow("zip header") << "archive.csv" << QByteArray("PK\x03\x04\x14\x00\x00\x00\x08\x00" + QByteArray(400, '\0') + "xl/workbook.xml")
                                    << "the file does not look like text" << false;
        // Read as UTF-16 without a byte order mark, it would hold U+0000, no character of a text.
        QTest::newRow("utf-16 without byte order mark, holding U+0000")
            << "u16.csv" << QByteArray("a\0,\0b\0\n\0001\0,\0002\0\n\0", 18) << "the file does not look like text" << false;
        // A lone half of a surrogate pair holding a NUL byte (U+DE00, U+D800) tells against the order as any such NUL does.
        QTest::newRow("utf-16 without byte order mark, a lone low surrogate")
            << "u16_low.csv" << QByteArray("a\0,\0b\0\n\0001\0,\0\0\xDE\n\0002\0,\0x\0\n\0", 24) << "the file does not look like text" << false;
        QTest::newRow("utf-16 without byte order mark, a lone high surrogate")
            << "u16_high.csv" << QByteArray("a\0,\0b\0\n\0001\0,\0\0\xD8x\0\n\0002\0,\0y\0\n\0", 26) << "the file does not look like text" << false;
        QTest::newRow("control bytes") << "control.txt" << QByteArray(5000, '\x01') + "a,b\n1,2\n"
                                       << "the file does not look like text" << false;
    }

    void refused() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        QFETCH(bool, pandas_agrees);
        const QString path = tmp(file);
        write_file(path, bytes);

        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: %2").arg(path, reason));
        QVERIFY2(!r.details.value_or(QString()).contains(QStringLiteral("secret_cell")), qPrintable(r.details.value_or(QString())));
        if (pandas_agrees)
            QCOMPARE(pandas_complaint(path, file.endsWith(QLatin1String(".tsv")) ? QStringLiteral("\t")
                                            : file.endsWith(QLatin1String(".txt")) ? QStringLiteral(";")
                                                                                   : QStringLiteral(",")),
                     reason);
    }

    // Rows with fewer fields than the header read with the missing fields empty, as pandas reads them (writers
    // that leave trailing empty fields out), wherever they stand, after lines of blanks and mixed breaks too.
    void padded_rows_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");
        QTest::newRow("short row last") << QByteArray("a,b,c\n1,2,3\n4,5,6\n7,secret_cell\n") << 3;
        QTest::newRow("short row inside") << QByteArray("a,b,c\n1,2,3\n4,secret_cell\n7,8,9\n") << 3;
        // Words first: pandas' rows of numbers alone print as floats.
        QTest::newRow("a row of one field") << QByteArray("a,b,c\nk\nm,3,4\n") << 2;
        QTest::newRow("short last line without a line end") << QByteArray("a,b,c\nk,2,3\nm,5") << 2;
        QTest::newRow("every row short") << QByteArray("a,b,c\nk\nm\n") << 2;
        QTest::newRow("short rows and a line of blanks") << QByteArray("a,b,c\nk,2\n   \nm,4,5\n") << 2;
        QTest::newRow("short rows and mixed breaks") << QByteArray("a,b,c\r\nk,2\r\nm,4,5\nn\n") << 3;
        QByteArray late("a,b,c\n");
        for (int i = 0; i < 25000; ++i) late += QByteArray::number(i) + ",x,1.5\n";
        QTest::newRow("short row past the sample") << late + "7,y\n" << 25001;
        QTest::newRow("short row near the top of a long file") << QByteArray("a,b,c\n7,y\n") + late.mid(6) << 25001;
    }

    void padded_rows() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        const QString path = tmp(QStringLiteral("padded_%1.csv").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        write_file(path, bytes);
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + QLatin1Char(' ') + r.details.value_or(QString())));
        QCOMPARE(m.ws()->df().row_count(), qint64(rows));
        QCOMPARE(grid_rows(m.ws()->df()), pandas_rows(path));
    }

    // read_csv takes one kind of line break per file; pandas any mix, a lone CR included.
    void mixed_line_breaks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");
        QTest::newRow("crlf, last line lf") << QByteArray("a,b\r\n1,x\n") << 1;
        QTest::newRow("crlf export, lf lines appended") << QByteArray("a,b\r\n1,x\r\n2,y\n3,z\n") << 3;
        QTest::newRow("lone cr") << QByteArray("a,b\r1,x\r2,y") << 2;
        QTest::newRow("lone cr inside crlf") << QByteArray("a,b\r\n1,x\r2,y\r\n") << 2;
        QTest::newRow("lf, last line crlf, one column") << QByteArray("a\n1\n2\r\n") << 2;
        QTest::newRow("blank crlf line among lf") << QByteArray("a,b\n1,x\n\r\n2,y\n") << 2;
        // Breaks inside quotes stay in the value.
        QTest::newRow("quoted crlf among lf") << QByteArray("a,b\n1,x\n2,\"multi\r\nline\"\n3,z\r\n") << 3;
        QByteArray big("a,b\r\n");
        for (int i = 0; i < 100000; ++i) big += QByteArray::number(i) + ",x" + QByteArray::number(i) + "\r\n";
        QTest::newRow("100 000 crlf rows and one lf row") << big + "7,z\n" << 100001;
    }

    void mixed_line_breaks() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        const QString path = tmp(QStringLiteral("breaks_%1.csv").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        write_file(path, bytes);
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or(QString()) + QLatin1Char(' ') + r.details.value_or(QString())));
        QCOMPARE(m.ws()->df().row_count(), qint64(rows));
        QCOMPARE(grid_rows(m.ws()->df()), pandas_rows(path));
    }

    // The message names an uneven row or an open quote only where the file has one.
    void odd_layouts_named_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("mixed breaks, long row") << QByteArray("a,b\r\n1,x\n2,y,secret_cell\r\n3,z\n")
                                                << "Expected 2 fields in line 3, saw 3";
        QTest::newRow("mixed breaks, open quote") << QByteArray("a,b\r\n1,x\n2,\"secret_cell\r\n3,z\n")
                                                  << "a quoted value is not closed";
    }

    void odd_layouts_named() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        const QString path = tmp(QStringLiteral("odd_%1.csv").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        write_file(path, bytes);
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()), QStringLiteral("Could not read %1: %2").arg(path, reason));
        QVERIFY2(!r.details.value_or(QString()).contains(QStringLiteral("secret_cell")), qPrintable(r.details.value_or(QString())));
    }

    void long_field_is_read() {
        // DuckDB stops at 2 MB a line by default; pandas reads any length.
        const QString path = tmp("long_field.csv");
        const QByteArray field(10 * 1024 * 1024, 'x');
        write_file(path, "a,b\n1," + field + "\n2,y\n");
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("")));
        const DataFrame df = m.ws()->df();
        QCOMPARE(df.row_count(), qint64(2));
        QCOMPARE(df.value_text(0, 1).size(), field.size());
        QCOMPARE(df.value_text(1, 1), QStringLiteral("y"));
    }

    void line_over_the_limit_is_named() {
        const QString path = tmp("too_long.csv");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("a,b\n1,");
            const QByteArray chunk(1024 * 1024, 'x');
            for (int i = 0; i < 65; ++i) f.write(chunk);
            f.write("\n2,y\n");
        }
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QFile::remove(path);
        QVERIFY(!r.success);
        QCOMPARE(r.msg.value_or(QString()),
                 QStringLiteral("Could not read %1: a line of the file is longer than 64 MiB, the longest line that can be read").arg(path));
        QVERIFY(!r.details.value_or(QString()).contains(QStringLiteral("xxxx")));
    }

    void nul_in_names_data() {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QString>("dump_head");
        QTest::addColumn<QString>("paste_head");
        // The NUL goes, the rest of the name stays; a name then equal to another gets a suffix.
        QTest::newRow("inside a name") << QByteArray("na\0me,val", 9) << "name:object | val:int64" << "name:object | val:int64";
        QTest::newRow("equal to another") << QByteArray("val\0,val", 8) << "val_1:object | val:int64"
                                          << "val:object | val_1:int64";
        QTest::newRow("only a nul") << QByteArray("\0,val", 5) << "Unnamed: 0:object | val:int64"
                                    << "column0:object | val:int64";
    }

    void nul_in_names() {
        QFETCH(QByteArray, header);
        QFETCH(QString, dump_head);
        QFETCH(QString, paste_head);
        QByteArray body;
        for (int i = 0; i < 50; ++i) body += "abc" + QByteArray::number(i) + "," + QByteArray::number(i) + "\n";
        const QString path = tmp(QStringLiteral("nul %1.csv").arg(QTest::currentDataTag()));
        write_file(path, header + "\n" + body);
        WorksheetManager m({}, all_rows());
        const OPResult r = m.load({std::make_shared<LocalFileConnConf>(path), std::nullopt});
        QVERIFY2(r.success, qPrintable(r.msg.value_or("") + " | " + r.details.value_or("")));
        const QString dump = vnt_test::dump(m.ws()->df());
        QCOMPARE(dump.section(QLatin1Char('\n'), 0, 0), dump_head);
        QCOMPARE(dump.section(QLatin1Char('\n'), 1, 1), QStringLiteral("abc0 | 0"));
        QCOMPARE(m.ws()->df().row_count(), qint64(50));

        // Pasted text follows the same rule (DuckDB names the duplicates and the nameless there).
        const QString text = QString::fromUtf8(header + "\n" + body).replace(QLatin1Char(','), QLatin1Char('\t'));
        const QString pasted = vnt_test::dump(DataFrame::from_csv_text(text, QLatin1Char('\t')));
        QCOMPARE(pasted.section(QLatin1Char('\n'), 0, 0), paste_head);
    }

    void text_readers_data() {
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("outcome");
        // A 2 KB text that once grew the window by 3 GB: refused before it grows.
        QTest::newRow("settings value of nested references") << "settings" << nested_references(8, 16)
                                                             << "Setting v in section [s] expands to more than 1048576 characters";
        QTest::newRow("settings value just under the bound") << "settings" << nested_references(5, 8) << "262144 characters";
        // Wide and shallow: each key expanded once, whatever the fan-out.
        QTest::newRow("settings references to an empty key") << "settings" << nested_references(8, 40, QString()) << "0 characters";
        // 60 000 features in 1.2 MB once took 356 s; a text over 1 MiB is refused, not cut short.
        const QString conf = model_conf(28000);
        QTest::newRow("model configuration of 28 000 features") << "conf" << conf << "28000 features";
        QTest::newRow("model configuration over 1 MiB") << "conf" << conf + QStringLiteral("# ") + QString(200000, u'x') + u'\n'
                                                        << "The model configuration is larger than 1 MiB";
        // 150 000 commands in just under 4 MiB would have run for 25 minutes.
        QTest::newRow("150 000 commands") << "dp" << QStringLiteral("SORT \"a\"\n").repeated(150000)
                                          << "Line 2001: the commands make more than 2000 changes, more than a worksheet holds; "
                                             "split them into several files";
        // A workbook column's edits are one update: thousands of pairs are one step, past 50 000 the text is refused.
        const auto update_of = [](int pairs) {
            QString t = QStringLiteral("UPDATE_VALUES \"a\" 0 TO 1");
            for (int i = 1; i < pairs; ++i) t += QStringLiteral(", %1 TO %2").arg(QString::number(i), QString::number(i + 1));
            return t;
        };
        QTest::newRow("one update of 3 000 pairs") << "dp" << update_of(3000) << "1 steps";
        QTest::newRow("one update of 50 001 pairs") << "dp" << update_of(50001)
                                                    << "Line 1: the commands change more than 50000 values at once; "
                                                       "split them into several files";
    }
    void text_readers() {
        QFETCH(QString, reader);
        QFETCH(QString, text);
        QFETCH(QString, outcome);
        const long rss_before = max_rss_kib();
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(read_text(reader, text), outcome);
        qInfo("%lld ms, %ld KiB more peak memory", timer.elapsed(), max_rss_kib() - rss_before);
        // Each takes well under a second alone; the bounds hold on a loaded machine.
        QVERIFY2(timer.elapsed() < vnt_test::ms(20000), qPrintable(QString::number(timer.elapsed())));
        QVERIFY2(max_rss_kib() - rss_before < 512 * 1024, qPrintable(QString::number(max_rss_kib() - rss_before)));
    }

    void pasted_text_refusals_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("details");
        QTest::newRow("ragged") << QStringLiteral("a\tb\n1\t2\n3\t4\t5\n") << "Expected 2 fields in line 3, saw 3";
        QTest::newRow("binary") << QString::fromLatin1(QByteArray(300, '\x01') + "a\tb\n1\t2\n") << "it does not look like text";
    }

    void pasted_text_refusals() {
        QFETCH(QString, text);
        QFETCH(QString, details);
        try {
            DataFrame::from_csv_text(text, QLatin1Char('\t'));
            QFAIL("the text was read");
        } catch (const CoreError& e) {
            QCOMPARE(e.message(), QStringLiteral("The pasted text could not be read as a table."));
            QCOMPARE(e.details(), details);
        }
    }
};

VNT_TEST_MAIN(TestCoreHostileText)
#include "test_core_hostile_text.moc"
