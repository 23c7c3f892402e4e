// The worker protocol's framing in-process: a message's pieces rebuilt by the Assembler, straight and through the
// session pipes' frames, for blobs in memory and in files, of one part, several parts and none; a blob in memory
// goes out without its bytes being copied behind the piece's header, and a whole chunk handed to the Assembler
// becomes its blob's bytes where they were read.
#include "test_common.h"

#include "worker/wire.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace vantoracore;

namespace {

constexpr qint64 MiB = qint64(1) << 20;

QByteArray random_bytes(qint64 size, quint32 seed) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator g(seed);
    for (qint64 i = 0; i < size; ++i) b[i] = static_cast<char>(g.generate() & 0xff);
    return b;
}

wire::WireMessage chunk_message(const QString& id, std::vector<Blob> blobs) {
    wire::WireMessage m;
    m.envelope = QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("type"), QStringLiteral("GetFileChunkRequest")}};
    m.blobs = std::move(blobs);
    return m;
}

QByteArray bytes_of(const Blob& b) {
    if (b.path.isEmpty()) return b.data;
    QFile f(b.path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestCoreWire : public QObject {
    Q_OBJECT
    QTemporaryDir m_tmp;

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        wire::set_blob_dir(m_tmp.filePath(QStringLiteral("blobs")));
    }

    // Every blob comes back with its bytes, whichever way the pieces travel; those the receiver checks itself (a
    // file chunk of one part) stay in memory, the rest in files, and both match their checksums.
    void pieces_rebuild_the_message_data() {
        QTest::addColumn<QString>("blob");  // memory | file
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("through_pipe");
        for (const bool pipe : {false, true}) {
            const QByteArray how = pipe ? " through pipe frames" : " straight";
            QTest::newRow("a whole chunk in memory" + how) << "memory" << MiB << pipe;
            QTest::newRow("a short chunk in memory" + how) << "memory" << qint64(300) << pipe;
            QTest::newRow("an empty blob" + how) << "memory" << qint64(0) << pipe;
            QTest::newRow("a file of several parts" + how) << "file" << 2 * MiB + 5 << pipe;
            QTest::newRow("a file of one part" + how) << "file" << qint64(4096) << pipe;
        }
    }
    void pieces_rebuild_the_message() {
        QFETCH(QString, blob);
        QFETCH(qint64, size);
        QFETCH(bool, through_pipe);
        const QByteArray bytes = random_bytes(size, static_cast<quint32>(size) + 1);
        Blob b;
        if (blob == QLatin1String("memory")) {
            b = wire::memory_blob(QStringLiteral("chunk"), bytes);
        } else {
            const QString path = m_tmp.filePath(QStringLiteral("source.bin"));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(f.write(bytes), size);
            f.close();
            b = wire::file_blob(QStringLiteral("chunk"), path, false);
        }
        const wire::WireMessage sent = chunk_message(QStringLiteral("m1"), {b, wire::memory_blob(QStringLiteral("tail"), "end")});

        wire::Assembler assembler;
        assembler.leave_blob_check([](const QJsonObject&) { return true; });
        std::vector<wire::Assembler::Event> events;
        wire::FrameReader reader;
        wire::write_message(sent, [&](wire::Piece&& p) {
            if (!through_pipe) {
                for (auto& e : assembler.feed(std::move(p))) events.push_back(std::move(e));
                return;
            }
            reader.append(wire::frame(p));
            QString error;
            while (std::optional<wire::Piece> q = reader.next(&error))
                for (auto& e : assembler.feed(std::move(*q))) events.push_back(std::move(e));
            QVERIFY2(error.isEmpty(), qPrintable(error));
        });
        QCOMPARE(events.size(), size_t(1));
        QVERIFY2(events[0].ok, qPrintable(events[0].error));
        const wire::WireMessage& got = events[0].message;
        QCOMPARE(got.envelope.value(QStringLiteral("id")).toString(), QStringLiteral("m1"));
        QCOMPARE(got.blobs.size(), size_t(2));
        QCOMPARE(got.blobs[0].size, size);
        QCOMPARE(bytes_of(got.blobs[0]), bytes);
        QCOMPARE(bytes_of(got.blobs[1]), QByteArray("end"));
        // Left to the receiver: a blob of one part stays in memory; its checksum is the sender's.
        QCOMPARE(got.blobs[0].path.isEmpty(), size <= wire::BLOB_PART_BYTES);
        wire::check_blob(got.blobs[0], bytes_of(got.blobs[0]));
    }

    // A chunk held in memory goes out as the piece's header and the blob's own bytes, not a joined copy; a
    // received piece handed over whole becomes the blob's bytes in place, and a shared one is copied, unchanged.
    void a_chunk_is_not_copied_on_the_way() {
        const QByteArray bytes = random_bytes(MiB, 9);
        const wire::WireMessage sent = chunk_message(QStringLiteral("m2"), {wire::memory_blob(QStringLiteral("chunk"), bytes)});
        std::vector<wire::Piece> pieces;
        wire::write_message(sent, [&](wire::Piece&& p) { pieces.push_back(std::move(p)); });
        QCOMPARE(pieces.size(), size_t(2));
        QVERIFY(pieces[0].text);
        QVERIFY(!pieces[1].text);
        QCOMPARE(pieces[1].body.constData(), bytes.constData());
        QCOMPARE(pieces[1].data.size(), qsizetype(2 + 2 + 12));  // u16 id length, "m2", index and offset

        for (const bool shared : {false, true}) {
            wire::Assembler assembler;
            assembler.leave_blob_check([](const QJsonObject&) { return true; });
            QVERIFY(assembler.feed(pieces[0]).empty());
            wire::Piece received{false, pieces[1].whole()};  // as read from a connection: one array
            const char* at = received.data.constData() + received.data.size() - MiB;
            const QByteArray keep = shared ? received.data : QByteArray();
            std::vector<wire::Assembler::Event> events = assembler.feed(std::move(received));
            QCOMPARE(events.size(), size_t(1));
            QVERIFY(events[0].ok);
            const Blob& got = events[0].message.blobs[0];
            QCOMPARE(got.data, bytes);
            QCOMPARE(got.data.constData() == at, !shared);
            if (shared) QCOMPARE(keep.right(MiB), bytes);  // the other holder's bytes are left as they were
        }
    }
};

VNT_TEST_MAIN(TestCoreWire)
#include "test_core_wire.moc"
