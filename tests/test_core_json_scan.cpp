// The JSON reader's nesting scan, which decides whether a file goes through the typed reader or the object
// scan: scanned in pieces on several threads, it must find what one plain scan of the whole file finds,
// wherever the pieces are cut (inside a string, right after a backslash, between the two bytes of an escaped
// quote, at the depth limit) and for files that are not valid JSON as well.
#include "test_common.h"

#include "sources/json_reader.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <climits>

using namespace vantoracore;
using vantoracore::detail::json_nesting_depth;
using vantoracore::detail::JsonNestingScan;

namespace {

// Threads of the scans over bytes in memory: pieces on two at once, and thousands of scans start quickly.
constexpr int kThreads = 2;

// What the plain scan fed every byte at once finds (it stops counting past `stop_above`).
int plain_scan(const QByteArray& bytes, int stop_above) {
    JsonNestingScan scan;
    scan.feed(bytes, stop_above);
    return scan.deepest;
}

QByteArray nested(int depth, const QByteArray& inner = {}) { return QByteArray("[").repeated(depth) + inner + QByteArray("]").repeated(depth); }

// Pieces of every size up to `max_each`, then a few around the fast scan's 64-byte blocks and the whole.
QList<qint64> piece_sizes(qint64 n, qint64 max_each) {
    QList<qint64> out;
    for (qint64 s = 1; s <= std::min(n, max_each); ++s) out << s;
    for (qint64 s : {qint64(63), qint64(64), qint64(65), qint64(127), qint64(128), qint64(129), n, n + 1})
        if (s > max_each) out << s;
    return out;
}

}  // namespace

class TestCoreJsonScan : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

private Q_SLOTS:
    void pieces_find_what_one_scan_finds_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");  // the plain scan's answer under a stop of 1000, written out

        QTest::newRow("empty") << QByteArray() << 0;
        QTest::newRow("records, one a line") << QByteArray("{\"a\":1,\"b\":[1,2]}\n{\"a\":2,\"b\":[]}\n") << 2;
        QTest::newRow("brackets inside a string") << QByteArray("[{\"s\":\"[[[[{{{{\"}]") << 2;
        QTest::newRow("a long string with brackets, across blocks")
            << QByteArray("[\"") + QByteArray("[{").repeated(100) + QByteArray("\",[1]]") << 2;
        QTest::newRow("escaped quote keeps the string open") << QByteArray("[\"a\\\"[[[[\",[[1]]]") << 3;
        QTest::newRow("escaped backslash closes the string") << QByteArray("[\"a\\\\\",[[1]]]") << 3;
        QTest::newRow("three backslashes, then a quote") << QByteArray("[\"\\\\\\\"[[\",[1]]") << 2;
        QTest::newRow("four backslashes, then a quote") << QByteArray("[\"\\\\\\\\\"[[1]]]") << 3;
        QTest::newRow("a run of backslashes across a block")
            << QByteArray("[\"") + QByteArray(61, 'x') + QByteArray("\\").repeated(5) + QByteArray("\"[[\",[1]]") << 2;
        QTest::newRow("an escape as a block's last byte")
            << QByteArray("[\"") + QByteArray(61, 'x') + QByteArray("\\\"[[[\",[[1]]]") << 3;
        QTest::newRow("escaped bytes that are not quotes") << QByteArray("[\"\\n\\t\\u005b[\",{\"k\":[[]]}]") << 4;
        QTest::newRow("closers below the top level are ignored") << QByteArray("]]]}}[[[[]]]]") << 4;
        QTest::newRow("closing below the top level, then deeper") << QByteArray("[]]][[[\"]\"[") << 4;
        QTest::newRow("a backslash outside a string does nothing") << QByteArray("\\\"[[[\"[[") << 2;
        QTest::newRow("backslashes outside, then a string") << QByteArray("[\\\\\"]]\"[[]]]") << 3;
        QTest::newRow("a string never closed") << QByteArray("[[\"[[[[[[") << 2;
        QTest::newRow("a quote after an escape at the end") << QByteArray("[\"abc\\") << 1;
        QTest::newRow("depth at the limit") << nested(1000, "\"]]]\"") << 1000;
        QTest::newRow("one past the limit") << nested(1001) << 1001;
        QTest::newRow("far past the limit") << nested(3000) << 1001;
        QTest::newRow("past the limit only inside a string") << QByteArray("[\"") + QByteArray(3000, '[') + QByteArray("\"]") << 1;
        QTest::newRow("past the limit after a long string")
            << QByteArray("[\"") + QByteArray(500, '{') + QByteArray("\",") + nested(1200) + QByteArray("]") << 1001;
    }

    // Every cut of the bytes, pieces down to one byte each, against the plain scan under several stops.
    void pieces_find_what_one_scan_finds() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        QCOMPARE(plain_scan(bytes, 1000), expected);
        for (const int stop : {1, 3, 1000, INT_MAX - 1}) {
            const int want = plain_scan(bytes, stop);
            for (const qint64 piece : piece_sizes(bytes.size(), 40)) {
                const int got = json_nesting_depth(bytes.constData(), bytes.size(), stop, piece, kThreads);
                if (got != want)
                    QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes, stop %2: %3, the plain scan %4").arg(piece).arg(stop).arg(got).arg(want)));
            }
        }
    }

    // Bytes made of nothing but what the scan reacts to (and one byte it does not), cut everywhere.
    void random_bytes_find_what_one_scan_finds() {
        QRandomGenerator rng(20261219);
        const char alphabet[] = "\"\\[]{}a";
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes(1 + static_cast<int>(rng.bounded(300)), Qt::Uninitialized);
            for (char& c : bytes) c = alphabet[rng.bounded(7)];
            for (const int stop : {2, 1000}) {
                const int want = plain_scan(bytes, stop);
                for (const qint64 piece : {qint64(1), qint64(2), qint64(3), qint64(7), qint64(64), qint64(65), qint64(100)}) {
                    const int got = json_nesting_depth(bytes.constData(), bytes.size(), stop, piece, kThreads);
                    if (got != want)
                        QFAIL(qPrintable(QStringLiteral("%1 in pieces of %2 bytes, stop %3: %4, the plain scan %5")
                                             .arg(QString::fromLatin1(bytes))
                                             .arg(piece)
                                             .arg(stop)
                                             .arg(got)
                                             .arg(want)));
                }
            }
        }
    }

    void a_file_across_pieces_data() {
        QTest::addColumn<QByteArray>("head");  // the first piece ends with it, `rest` follows
        QTest::addColumn<QByteArray>("rest");
        QTest::addColumn<int>("expected");
        QTest::newRow("a string across the cut") << QByteArray("[{\"s\":\"[[[[") << QByteArray("]]]]\"},[[1]]]") << 3;
        QTest::newRow("a backslash as the first piece's last byte")
            << QByteArray("[{\"s\":\"abc\\") << QByteArray("\"[[[[\"},[[1]]]") << 3;
        QTest::newRow("an escaped backslash at the cut") << QByteArray("[{\"s\":\"abc\\\\") << QByteArray("\",\"t\":[[1]]}]") << 4;
        QTest::newRow("past the limit beyond the cut") << QByteArray("[") << nested(1500) + QByteArray("]") << 1001;
        QTest::newRow("at the limit across the cut") << QByteArray("[").repeated(500) << QByteArray("[").repeated(500) + QByteArray("]").repeated(1000) << 1000;
    }

    // A file larger than one piece: its scan reads it in pieces, cut where the head ends.
    void a_file_across_pieces() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, rest);
        QFETCH(int, expected);
        QVERIFY(m_tmp.isValid());
        // Spaces before the head, so the first piece ends with the head's last byte.
        const QByteArray bytes = QByteArray(static_cast<int>(detail::kJsonScanPiece) - head.size(), ' ') + head + rest;
        const QString path = m_tmp.filePath(QStringLiteral("%1.json").arg(QTest::currentDataTag()).replace(u' ', u'_'));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        f.close();
        const int plain = plain_scan(bytes, detail::kJsonMaxTypedDepth);
        QCOMPARE(json_nesting_depth(path, detail::kJsonMaxTypedDepth), plain);
        QCOMPARE(plain, expected);
    }

    void a_missing_file_reads_as_unknown() { QCOMPARE(json_nesting_depth(m_tmp.filePath(QStringLiteral("none.json")), 1000), -1); }

    // The keys whose first records hold ISO dates (or null) alone: the read types those as it goes.
    void head_date_keys_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("keys");
        const QStringList d{QStringLiteral("d")};
        QTest::newRow("records") << QByteArray("{\"d\": \"2020-01-02\", \"n\": 1}\n{\"d\": null, \"n\": 2}\n") << d;
        QTest::newRow("an array after a mark") << QByteArray("\xEF\xBB\xBF [ {\"d\":\"2020-01-02\"} , {\"d\":\"2021-12-31\",\"s\":\"x\"} ]") << d;
        QTest::newRow("nested values skipped")
            << QByteArray("{\"o\": {\"d\": 5, \"e\": [\"}\", {\"x\": \"2020-01-01\"}]}, \"d\": \"2020-01-02\", \"t\": true}\n") << d;
        QTest::newRow("a date-time, a short date, a number") << QByteArray("{\"a\": \"2020-01-02 10:00:00\", \"b\": \"2020-1-2\", \"c\": 2020}\n")
                                                              << QStringList{};
        QTest::newRow("another value in a later record")
            << QByteArray("{\"d\": \"2020-01-02\", \"e\": \"2020-01-03\"}\n{\"d\": \"x\", \"e\": null}\n") << QStringList{QStringLiteral("e")};
        QTest::newRow("escapes") << QByteArray("{\"d\": \"2020\\u002d01-02\", \"e\\\"\": \"2020-01-02\", \"f\": \"a\\\\\", \"g\": \"2020-01-02\"}\n")
                                 << QStringList{QStringLiteral("g")};
        QTest::newRow("null alone") << QByteArray("{\"d\": null}\n{\"d\": null}\n") << QStringList{};
        QTest::newRow("a record the head cuts") << QByteArray("{\"d\": \"2020-01-02\"}\n{\"d\": \"x\", \"e\": \"2020") << d;
        QTest::newRow("not records") << QByteArray("[1, 2]") << QStringList{};
        QTest::newRow("not JSON") << QByteArray("d\n2020-01-02\n") << QStringList{};
    }
    void head_date_keys() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, keys);
        const QString path = m_tmp.filePath(QStringLiteral("head.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
        f.close();
        QCOMPARE(detail::json_head_date_keys(path), keys);
    }

    void the_scan_stops_when_interrupted() {
        const QString path = m_tmp.filePath(QStringLiteral("big.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray line("{\"a\":[1,2,3],\"s\":\"text\"}\n");
        QCOMPARE(f.write(line.repeated(static_cast<int>(3 * detail::kJsonScanPiece / line.size()))), qint64(line.size()) * (3 * detail::kJsonScanPiece / line.size()));
        f.close();
        QCOMPARE(json_nesting_depth(path, 1000, [] { return false; }), 2);
        QVERIFY_THROWS_EXCEPTION(InterruptedError, json_nesting_depth(path, 1000, [] { return true; }));
    }
};

VNT_TEST_MAIN(TestCoreJsonScan)
#include "test_core_json_scan.moc"
