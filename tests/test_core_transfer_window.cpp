// Worker legs with a window of chunks in flight, against a real local worker: a connection that goes or an agent
// that dies mid-window, cancel mid-window, and the whole-file checksum kept end to end while the worker writes
// and hashes chunks as they arrive.
#include "test_common.h"
#include "worker_fixture.h"

#include "vantoracore/api_manager.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/init.h"
#include "vantoracore/regions.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtTest>

#include <csignal>

using vantoracore::CloudNodePtr;
using vantoracore::CoreError;
using vantoracore::FileTransferDef;
using vantoracore::FileTransferManager;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;

namespace {

constexpr qint64 MiB = qint64(1) << 20;
const QString kHome = QStringLiteral("/home/ubuntu");

QByteArray random_bytes(qint64 size, quint32 seed) {
    QByteArray b(size, Qt::Uninitialized);
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32*>(b.data()), size / 4);
    return b;
}

bool write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray sha_hex(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

using vnt_test::files_under;
using vnt_test::piece_for;

// One upload chunk as a raw client sends it: the envelope, then the blob in one binary piece.
void send_chunk(QWebSocket& ws, const QString& id, const QString& node_path, qint64 offset, qint64 file_size,
                const QByteArray& bytes, bool is_last, const QByteArray& file_sha_hex, const QByteArray& blob_sha_hex = {}) {
    const QJsonObject body{{QStringLiteral("node_path"), node_path},
                           {QStringLiteral("offset"), static_cast<double>(offset)},
                           {QStringLiteral("file_size"), static_cast<double>(file_size)},
                           {QStringLiteral("file_epoch"), 0},
                           {QStringLiteral("is_last"), is_last},
                           {QStringLiteral("file_sha256"), QString::fromLatin1(file_sha_hex)}};
    const QJsonObject blob{{QStringLiteral("name"), QStringLiteral("chunk")},
                           {QStringLiteral("size"), static_cast<double>(bytes.size())},
                           {QStringLiteral("sha256"), QString::fromLatin1(blob_sha_hex.isEmpty() ? sha_hex(bytes) : blob_sha_hex)}};
    const QJsonObject env{{QStringLiteral("id"), id},
                          {QStringLiteral("type"), QStringLiteral("PutFileChunkRequest")},
                          {QStringLiteral("worker_id"), QJsonValue()},
                          {QStringLiteral("body"), body},
                          {QStringLiteral("blobs"), QJsonArray{blob}}};
    ws.sendTextMessage(QString::fromUtf8(QJsonDocument(env).toJson(QJsonDocument::Compact)));
    ws.sendBinaryMessage(piece_for(id.toUtf8(), 0, 0, bytes));
}

// The answers on a raw socket by id, until `count` have come (or 20 s pass).
QMap<QString, QJsonObject> answers(QWebSocket& ws, int count) {
    QMap<QString, QJsonObject> out;
    QSignalSpy text(&ws, &QWebSocket::textMessageReceived);
    QElapsedTimer t;
    t.start();
    while (out.size() < count && t.elapsed() < 20000) {
        if (text.isEmpty() && !text.wait(1000)) continue;
        while (!text.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
            out.insert(o.value(QStringLiteral("id")).toString(), o);
        }
    }
    return out;
}

QString status_of(const QJsonObject& answer) {
    return answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("status")).toString();
}
QString msg_of(const QJsonObject& answer) {
    return answer.value(QStringLiteral("op_result")).toObject().value(QStringLiteral("msg")).toString();
}

}  // namespace

class TestCoreTransferWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    vnt_test::WorkerFixture m_workers;
    CloudNodePtr m_node;

    QString home() const { return vnt_test::WorkerFixture::home_of(m_node); }

    FileTransferDef upload_def(const QString& source, const QString& node_dir, const CloudNodePtr& node) {
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<LocalFileConnConf>();
        def.target_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_node = node;
        def.source_path_list = {source};
        def.target_dir_path = node_dir;
        return def;
    }
    FileTransferDef download_def(const QString& node_path, const QString& local_dir) {
        FileTransferDef def;
        def.source_conn_conf = std::make_shared<NodeFileConnConf>();
        def.target_conn_conf = std::make_shared<LocalFileConnConf>();
        def.source_node = m_node;
        def.source_path_list = {node_path};
        def.target_dir_path = local_dir;
        return def;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_tmp.isValid());
        m_workers.init();
        m_node = m_workers.launch(QStringLiteral("Window"));
        QVERIFY(m_node);
    }
    void cleanupTestCase() { m_workers.stop_all(); }

    // A connection that goes with chunks still in flight takes its upload's ".part" (and the agent's record of
    // it) along, without waiting for the agent's next start; the connection's later chunks find no upload.
    void a_cut_connection_removes_its_part() {
        auto ws = vnt_test::WorkerFixture::raw_socket(m_node);
        QVERIFY(ws);
        const QString node_path = kHome + QStringLiteral("/cut/big.bin");
        const QByteArray bytes = random_bytes(8 * MiB, 3);
        for (int i = 0; i < 4; ++i)
            send_chunk(*ws, QStringLiteral("c%1").arg(i), node_path, i * MiB, bytes.size(), bytes.mid(i * MiB, MiB), false,
                       sha_hex(bytes));
        const QMap<QString, QJsonObject> got = answers(*ws, 4);
        QCOMPARE(got.size(), 4);
        for (const QJsonObject& a : got) QCOMPARE(status_of(a), QStringLiteral("success"));
        const QString part = home() + QStringLiteral("/cut/big.bin.part");
        QCOMPARE(QFileInfo(part).size(), 4 * MiB);
        QVERIFY(!files_under(home() + QStringLiteral("/.vantora/uploads")).isEmpty());
        // Two more on their way, then the connection is cut.
        send_chunk(*ws, QStringLiteral("c4"), node_path, 4 * MiB, bytes.size(), bytes.mid(4 * MiB, MiB), false, sha_hex(bytes));
        send_chunk(*ws, QStringLiteral("c5"), node_path, 5 * MiB, bytes.size(), bytes.mid(5 * MiB, MiB), false, sha_hex(bytes));
        ws->abort();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(part), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(files_under(home() + QStringLiteral("/.vantora/uploads")).isEmpty(), 20000);
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/cut/big.bin")));

        // The upload cannot be continued on another connection either: it has to start again.
        auto other = vnt_test::WorkerFixture::raw_socket(m_node);
        QVERIFY(other);
        send_chunk(*other, QStringLiteral("d6"), node_path, 6 * MiB, bytes.size(), bytes.mid(6 * MiB, MiB), false, sha_hex(bytes));
        const QJsonObject refused = answers(*other, 1).value(QStringLiteral("d6"));
        QCOMPARE(status_of(refused), QStringLiteral("error"));
        QCOMPARE(msg_of(refused), QStringLiteral("The upload of %1 is out of order; start it again").arg(node_path));
        QVERIFY(!QFileInfo::exists(part));
    }

    // A worker killed while chunks are in flight: the transfer fails with the lost connection named, reports
    // nothing as done, leaves no target, and the ".part" goes at the agent's next start.
    void an_agent_killed_mid_window() {
        const CloudNodePtr doomed = m_workers.launch(QStringLiteral("Doomed"));
        QVERIFY(doomed);
        const QString source = m_tmp.filePath(QStringLiteral("killed/big.bin"));
        QVERIFY(write_file(source, random_bytes(48 * MiB, 4)));
        const qint64 pid = vnt_test::WorkerFixture::agent_pid(doomed);
        int reports = 0;
        FileTransferManager m(upload_def(source, kHome + QStringLiteral("/in"), doomed), [&](const QString&, qint64) {
            if (++reports == 2) ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        QString message;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("The connection to Ruzid Ivedur Doomed was lost during the transfer"));
        QVERIFY(m.handler.target_file_status_list.empty());
        QVERIFY(vnt_test::WorkerFixture::wait_dead(pid, 10000));
        const QString doomed_home = vnt_test::WorkerFixture::home_of(doomed);
        QVERIFY(!QFileInfo::exists(doomed_home + QStringLiteral("/in/big.bin")));
        QVERIFY(vantoracore::local_process_provider().start(doomed).success);
        QVERIFY(vantoracore::local_process_provider().wait_until_ready(doomed, std::chrono::seconds(20)));
        QCOMPARE(files_under(doomed_home + QStringLiteral("/in")), QStringList());
    }

    // Cancel while chunks are in flight, at sizes within one window and across several: the worker's or the
    // computer's old target stays, nothing is reported as done, and no ".part" is left on either side.
    void cancel_mid_window_data() {
        QTest::addColumn<bool>("upload");
        QTest::addColumn<qint64>("size");
        QTest::newRow("upload within one window") << true << FileTransferManager::WINDOW_CHUNKS * MiB - 3;
        QTest::newRow("upload over several windows") << true << 3 * FileTransferManager::WINDOW_CHUNKS * MiB + 5;
        QTest::newRow("download within one window") << false << FileTransferManager::WINDOW_CHUNKS * MiB - 3;
        QTest::newRow("download over several windows") << false << 3 * FileTransferManager::WINDOW_CHUNKS * MiB + 5;
    }
    void cancel_mid_window() {
        QFETCH(bool, upload);
        QFETCH(qint64, size);
        const QString dir = m_tmp.filePath(QStringLiteral("cancel_%1_%2").arg(upload).arg(size));
        const QByteArray bytes = random_bytes(size, 5);
        const QString worker_dir = home() + QStringLiteral("/cancel_%1_%2").arg(upload).arg(size);
        QVERIFY(write_file(upload ? dir + QStringLiteral("/big.bin") : worker_dir + QStringLiteral("/big.bin"), bytes));
        QVERIFY(write_file(upload ? worker_dir + QStringLiteral("/big.bin") : dir + QStringLiteral("/dst/big.bin"), "old"));
        const QString node_dir = kHome + worker_dir.mid(home().size());
        FileTransferManager* self = nullptr;
        FileTransferManager m(upload ? upload_def(dir + QStringLiteral("/big.bin"), node_dir, m_node)
                                     : download_def(node_dir + QStringLiteral("/big.bin"), dir + QStringLiteral("/dst")),
                              [&](const QString&, qint64) { self->request_cancel(); });
        self = &m;
        QString message;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("File transfer cancelled"));
        QVERIFY(m.handler.target_file_status_list.empty());
        if (upload) {
            QCOMPARE(read_file(worker_dir + QStringLiteral("/big.bin")), QByteArray("old"));
            QCOMPARE(files_under(worker_dir), QStringList{QStringLiteral("big.bin")});
        } else {
            QCOMPARE(read_file(dir + QStringLiteral("/dst/big.bin")), QByteArray("old"));
            QCOMPARE(files_under(dir + QStringLiteral("/dst")), QStringList{QStringLiteral("big.bin")});
        }
        // The connection goes on serving: the same leg runs to its end.
        FileTransferManager again(upload ? upload_def(dir + QStringLiteral("/big.bin"), node_dir, m_node)
                                         : download_def(node_dir + QStringLiteral("/big.bin"), dir + QStringLiteral("/dst")));
        again.transfer();
        QCOMPARE(read_file(upload ? worker_dir + QStringLiteral("/big.bin") : dir + QStringLiteral("/dst/big.bin")), bytes);
    }

    // The whole-file checksum still covers every chunk although the worker hashes them as they arrive: a chunk
    // that is intact on the wire (its blob matches) but not the file's refuses the upload and keeps nothing; one
    // that does not match its blob is refused on arrival.
    void a_corrupted_upload_chunk_is_refused_data() {
        QTest::addColumn<bool>("blob_matches");
        QTest::newRow("chunk differs from the file") << true;
        QTest::newRow("chunk differs from its blob") << false;
    }
    void a_corrupted_upload_chunk_is_refused() {
        QFETCH(bool, blob_matches);
        auto ws = vnt_test::WorkerFixture::raw_socket(m_node);
        QVERIFY(ws);
        const QString node_path = kHome + QStringLiteral("/damaged/%1.bin").arg(blob_matches);
        const QByteArray bytes = random_bytes(4 * MiB + 17, 6);
        QByteArray bad = bytes.mid(2 * MiB, MiB);
        bad[100] = static_cast<char>(bad[100] ^ 0x01);
        const QByteArray file_sha = sha_hex(bytes);
        for (int i = 0; i < 5; ++i) {
            const QByteArray chunk = i == 2 ? bad : bytes.mid(i * MiB, MiB);
            const QByteArray blob_sha = i == 2 && !blob_matches ? sha_hex(bytes.mid(i * MiB, MiB)) : QByteArray();
            send_chunk(*ws, QStringLiteral("u%1").arg(i), node_path, i * MiB, bytes.size(), chunk, i == 4, file_sha, blob_sha);
        }
        const QMap<QString, QJsonObject> got = answers(*ws, 5);
        QCOMPARE(got.size(), 5);
        QCOMPARE(status_of(got.value(QStringLiteral("u1"))), QStringLiteral("success"));
        if (blob_matches) {
            QCOMPARE(status_of(got.value(QStringLiteral("u2"))), QStringLiteral("success"));
            QCOMPARE(msg_of(got.value(QStringLiteral("u4"))),
                     QStringLiteral("%1 arrived damaged (its checksum differs); nothing was kept").arg(node_path));
        } else {
            QCOMPARE(got.value(QStringLiteral("u2")).value(QStringLiteral("op_result")).toObject().value(QStringLiteral("error_code")).toString(),
                     QStringLiteral("PROTOCOL"));
            QCOMPARE(msg_of(got.value(QStringLiteral("u3"))), QStringLiteral("The upload of %1 is out of order; start it again").arg(node_path));
        }
        QCOMPARE(status_of(got.value(QStringLiteral("u4"))), QStringLiteral("error"));
        QVERIFY(!QFileInfo::exists(home() + node_path.mid(kHome.size())));
        if (blob_matches) QVERIFY(!QFileInfo::exists(home() + node_path.mid(kHome.size()) + QStringLiteral(".part")));
    }

    // A worker file that changes while its chunks are fetched (same size, other bytes) is refused: the copy
    // would mix two versions, and the digest of what was sent would not say so.
    void a_download_of_a_changing_file_is_refused() {
        const QString worker_file = home() + QStringLiteral("/changing/big.bin");
        const int chunks = 3 * FileTransferManager::WINDOW_CHUNKS;
        QVERIFY(write_file(worker_file, random_bytes(chunks * MiB, 7)));
        const QString dst = m_tmp.filePath(QStringLiteral("changing"));
        bool changed = false;
        FileTransferManager m(download_def(kHome + QStringLiteral("/changing/big.bin"), dst), [&](const QString&, qint64) {
            if (changed) return;
            changed = true;
            // Both ends: what was sent already and what is still to come.
            QFile f(worker_file);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write(random_bytes(MiB, 8)), MiB);
            QVERIFY(f.seek((chunks - 1) * MiB));
            QCOMPARE(f.write(random_bytes(MiB, 9)), MiB);
        });
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QVERIFY(changed);
        QVERIFY(m.handler.target_file_status_list.empty());
        QCOMPARE(files_under(dst), QStringList());

        // Left alone, the same file comes down whole and checked.
        FileTransferManager again(download_def(kHome + QStringLiteral("/changing/big.bin"), dst));
        again.transfer();
        QCOMPARE(read_file(dst + QStringLiteral("/big.bin")), read_file(worker_file));
    }
};

VNT_TEST_MAIN(TestCoreTransferWindow)
#include "test_core_transfer_window.moc"
