// Worker legs with a window of chunks in flight, against a real local worker: a connection that goes or an agent
// that dies mid-window, cancel mid-window, and the file digest (over the chunks' SHA-256s) kept end to end: what
// it refuses both ways, and peers from before it.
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
#include <QScopeGuard>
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

using vnt_test::file_digest_hex;
using vnt_test::files_under;
using vnt_test::piece_for;

const QString kDigestKind = QStringLiteral("sha256-of-1mib-chunk-sha256");

// One upload chunk as a raw client sends it: the envelope, then the blob in one binary piece. The first chunk names
// the digest kind unless `older` (an application from before it); the last carries `file_digest` (as
// file_sha256 when `older`).
void send_chunk(QWebSocket& ws, const QString& id, const QString& node_path, qint64 offset, qint64 file_size,
                const QByteArray& bytes, bool is_last, const QString& file_digest, const QByteArray& blob_sha_hex = {},
                bool older = false) {
    QJsonObject body{{QStringLiteral("node_path"), node_path},
                     {QStringLiteral("offset"), static_cast<double>(offset)},
                     {QStringLiteral("file_size"), static_cast<double>(file_size)},
                     {QStringLiteral("file_epoch"), 0},
                     {QStringLiteral("is_last"), is_last}};
    if (offset == 0 && !older) body.insert(QStringLiteral("file_digest_kind"), kDigestKind);
    if (is_last) body.insert(older ? QStringLiteral("file_sha256") : QStringLiteral("file_digest"), file_digest);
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
    while (out.size() < count && t.elapsed() < vnt_test::ms(20000)) {
        if (text.isEmpty() && !text.wait(vnt_test::ms(1000))) continue;
        while (!text.isEmpty()) {
            const QJsonObject o = QJsonDocument::fromJson(text.takeFirst().at(0).toString().toUtf8()).object();
            out.insert(o.value(QStringLiteral("id")).toString(), o);
        }
    }
    return out;
}

// Answers from the real worker, changed on their way in as a faulty or an older agent would send them.
class Tampering : public vantoracore::APIManager {
public:
    std::function<void(qint64 offset, vantoracore::Response&)> change;
    vantoracore::ResponsePtr get_response(const vantoracore::Request& request, vantoracore::WebsClientPtr client) override {
        vantoracore::ResponsePtr r = APIManager::get_response(request, std::move(client));
        const bool chunk = request.type() == QLatin1String("GetFileChunkRequest") || request.type() == QLatin1String("PutFileChunkRequest");
        if (change && chunk && r->op_result.success)
            change(static_cast<qint64>(request.body().value(QStringLiteral("offset")).toDouble()), *r);
        return r;
    }
};

// Puts `bytes` in an answer's chunk, its blob checksum to match: intact on the wire, whatever they are.
void set_chunk(vantoracore::Response& r, const QByteArray& bytes) {
    vantoracore::Blob& b = r.blobs.front();
    b.data = bytes;
    b.path.clear();
    b.keep.reset();
    b.size = bytes.size();
    b.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// What a transfer threw, empty when it ran through.
QString error_of(FileTransferManager& m) {
    try {
        m.transfer();
    } catch (const CoreError& e) {
        return e.message();
    }
    return {};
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
                       file_digest_hex(bytes));
        const QMap<QString, QJsonObject> got = answers(*ws, 4);
        QCOMPARE(got.size(), 4);
        for (const QJsonObject& a : got) QCOMPARE(status_of(a), QStringLiteral("success"));
        const QString part = home() + QStringLiteral("/cut/big.bin.part");
        QCOMPARE(QFileInfo(part).size(), 4 * MiB);
        QVERIFY(!files_under(home() + QStringLiteral("/.vantora/uploads")).isEmpty());
        // Two more on their way, then the connection is cut.
        send_chunk(*ws, QStringLiteral("c4"), node_path, 4 * MiB, bytes.size(), bytes.mid(4 * MiB, MiB), false, file_digest_hex(bytes));
        send_chunk(*ws, QStringLiteral("c5"), node_path, 5 * MiB, bytes.size(), bytes.mid(5 * MiB, MiB), false, file_digest_hex(bytes));
        ws->abort();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(part), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(files_under(home() + QStringLiteral("/.vantora/uploads")).isEmpty(), 20000);
        QVERIFY(!QFileInfo::exists(home() + QStringLiteral("/cut/big.bin")));

        // The upload cannot be continued on another connection either: it has to start again.
        auto other = vnt_test::WorkerFixture::raw_socket(m_node);
        QVERIFY(other);
        send_chunk(*other, QStringLiteral("d6"), node_path, 6 * MiB, bytes.size(), bytes.mid(6 * MiB, MiB), false, file_digest_hex(bytes));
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
        const QString file_sha = file_digest_hex(bytes);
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

    // The file digest covers each chunk, their order and their number: an upload whose chunks are each intact on
    // the wire but are not the file's, in the file's order and all there is refused with its last chunk and
    // keeps nothing.
    void the_file_digest_refuses_an_upload_data() {
        QTest::addColumn<QList<int>>("order");  // which of the file's chunks goes at each place
        QTest::addColumn<int>("damaged");       // a chunk whose bytes are not the file's, -1 none
        QTest::addColumn<bool>("kept");
        QTest::newRow("the file as it is") << QList<int>{0, 1, 2, 3} << -1 << true;
        QTest::newRow("a damaged chunk") << QList<int>{0, 1, 2, 3} << 2 << false;
        QTest::newRow("chunks in the wrong order") << QList<int>{0, 2, 1, 3} << -1 << false;
        QTest::newRow("a chunk repeated") << QList<int>{0, 1, 1, 3} << -1 << false;
        QTest::newRow("the file cut a chunk short") << QList<int>{0, 1, 2} << -1 << false;
    }
    void the_file_digest_refuses_an_upload() {
        QFETCH(QList<int>, order);
        QFETCH(int, damaged);
        QFETCH(bool, kept);
        auto ws = vnt_test::WorkerFixture::raw_socket(m_node);
        QVERIFY(ws);
        const QString node_path = kHome + QStringLiteral("/digest/%1.bin").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'));
        const QByteArray bytes = random_bytes(4 * MiB, 10);
        const qint64 sent_size = order.size() * MiB;
        for (int i = 0; i < order.size(); ++i) {
            QByteArray chunk = bytes.mid(order[i] * MiB, MiB);
            if (i == damaged) chunk[7] = static_cast<char>(chunk[7] ^ 0x10);
            send_chunk(*ws, QStringLiteral("g%1").arg(i), node_path, i * MiB, sent_size, chunk, i + 1 == order.size(),
                       file_digest_hex(bytes));
        }
        const QMap<QString, QJsonObject> got = answers(*ws, order.size());
        QCOMPARE(got.size(), order.size());
        for (int i = 0; i + 1 < order.size(); ++i) QCOMPARE(status_of(got.value(QStringLiteral("g%1").arg(i))), QStringLiteral("success"));
        const QJsonObject last = got.value(QStringLiteral("g%1").arg(order.size() - 1));
        const QString local = home() + node_path.mid(kHome.size());
        if (kept) {
            QCOMPARE(status_of(last), QStringLiteral("success"));
            QCOMPARE(read_file(local), bytes);
        } else {
            QCOMPARE(msg_of(last), QStringLiteral("%1 arrived damaged (its checksum differs); nothing was kept").arg(node_path));
            QVERIFY(!QFileInfo::exists(local));
        }
        QVERIFY(!QFileInfo::exists(local + QStringLiteral(".part")));
    }

    // The same for downloads: chunks that are each intact on the wire but are not the worker's file, in its
    // order and all of it, are refused before anything takes the target's name.
    void the_file_digest_refuses_a_download_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("none") << "";
        QTest::newRow("a damaged chunk") << "damaged";
        QTest::newRow("chunks in the wrong order") << "order";
        QTest::newRow("the file cut a chunk short") << "short";
    }
    void the_file_digest_refuses_a_download() {
        QFETCH(QString, fault);
        const QByteArray bytes = random_bytes(4 * MiB, 11);
        const QString name = QStringLiteral("digest_down_%1").arg(fault);
        QVERIFY(write_file(home() + QLatin1Char('/') + name + QStringLiteral("/big.bin"), bytes));
        auto tampering = std::make_shared<Tampering>();
        tampering->change = [&](qint64 offset, vantoracore::Response& r) {
            if (fault == QLatin1String("damaged") && offset == 2 * MiB) {
                QByteArray chunk = bytes.mid(offset, MiB);
                chunk[5] = static_cast<char>(chunk[5] ^ 0x01);
                set_chunk(r, chunk);
            }
            if (fault == QLatin1String("order") && (offset == MiB || offset == 2 * MiB)) set_chunk(r, bytes.mid(3 * MiB - offset, MiB));
            if (fault == QLatin1String("short")) {
                r.body.insert(QStringLiteral("file_size"), static_cast<double>(3 * MiB));
                if (offset == 2 * MiB) r.body.insert(QStringLiteral("file_digest"), file_digest_hex(bytes));
            }
        };
        vantoracore::testing::set_api_manager(tampering);
        const auto restore = qScopeGuard([] { vantoracore::testing::set_api_manager(nullptr); });
        const QString dst = m_tmp.filePath(name);
        FileTransferManager m(download_def(kHome + QLatin1Char('/') + name + QStringLiteral("/big.bin"), dst));
        const QString message = error_of(m);
        if (fault.isEmpty()) {
            QCOMPARE(message, QString());
            QCOMPARE(read_file(dst + QStringLiteral("/big.bin")), bytes);
        } else {
            QCOMPARE(message, dst + QStringLiteral("/big.bin failed its checksum"));
            QCOMPARE(files_under(dst), QStringList());
        }
    }

    // A peer from before the file digest is told apart before it could call a good file damaged: an older agent
    // answers without the digest kind, an older application sends a whole-file SHA-256. A file of one chunk still
    // travels between them (its chunk's SHA-256 is the whole file's); a larger one is refused in so many words,
    // with nothing left behind.
    void a_peer_of_another_digest_is_named_data() {
        QTest::addColumn<QString>("peer");  // agent_up | agent_down | application
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("travels");
        QTest::newRow("older agent, upload of one chunk") << "agent_up" << 1000 * 1000LL << true;
        QTest::newRow("older agent, upload of several") << "agent_up" << 3 * MiB + 1 << false;
        QTest::newRow("older agent, download of one chunk") << "agent_down" << 1000 * 1000LL << true;
        QTest::newRow("older agent, download of several") << "agent_down" << 3 * MiB + 1 << false;
        QTest::newRow("older application, one chunk") << "application" << 1000 * 1000LL << true;
        QTest::newRow("older application, several") << "application" << 3 * MiB + 1 << false;
    }
    void a_peer_of_another_digest_is_named() {
        QFETCH(QString, peer);
        QFETCH(qint64, size);
        QFETCH(bool, travels);
        const QByteArray bytes = random_bytes(size, 12);
        const QString name = QStringLiteral("older_%1_%2").arg(peer).arg(size);
        const QString node_path = kHome + QLatin1Char('/') + name + QStringLiteral("/big.bin");
        const QString worker_file = home() + QLatin1Char('/') + name + QStringLiteral("/big.bin");
        if (peer == QLatin1String("application")) {
            auto ws = vnt_test::WorkerFixture::raw_socket(m_node);
            QVERIFY(ws);
            const qint64 chunks = (size + MiB - 1) / MiB;
            for (qint64 i = 0; i < chunks; ++i)
                send_chunk(*ws, QStringLiteral("o%1").arg(i), node_path, i * MiB, size, bytes.mid(i * MiB, MiB), i + 1 == chunks,
                           QString::fromLatin1(sha_hex(bytes)), {}, true);
            const QJsonObject first = answers(*ws, static_cast<int>(chunks)).value(QStringLiteral("o0"));
            if (travels) {
                QCOMPARE(status_of(first), QStringLiteral("success"));
                QCOMPARE(read_file(worker_file), bytes);
            } else {
                QCOMPARE(msg_of(first), QStringLiteral("%1 comes from an older version of the application, which checks transferred "
                                                       "files another way; update the application to this Ruzid Ivedur's version")
                                            .arg(node_path));
                QCOMPARE(files_under(home() + QLatin1Char('/') + name), QStringList());
            }
            return;
        }
        const bool up = peer == QLatin1String("agent_up");
        const QString local_dir = m_tmp.filePath(name);
        QVERIFY(write_file(up ? local_dir + QStringLiteral("/big.bin") : worker_file, bytes));
        if (up) QVERIFY(write_file(worker_file, "old"));
        // What an older agent answers: no digest kind, and a whole-file SHA-256 with the last chunk of a download.
        auto tampering = std::make_shared<Tampering>();
        tampering->change = [&](qint64, vantoracore::Response& r) {
            r.body.remove(QStringLiteral("file_digest_kind"));
            if (r.body.contains(QStringLiteral("file_digest"))) {
                r.body.remove(QStringLiteral("file_digest"));
                r.body.insert(QStringLiteral("file_sha256"), QString::fromLatin1(sha_hex(bytes)));
            }
        };
        vantoracore::testing::set_api_manager(tampering);
        const auto restore = qScopeGuard([] { vantoracore::testing::set_api_manager(nullptr); });
        FileTransferManager m(up ? upload_def(local_dir + QStringLiteral("/big.bin"), kHome + QLatin1Char('/') + name, m_node)
                                 : download_def(node_path, local_dir + QStringLiteral("/dst")));
        const QString message = error_of(m);
        const QString landed = up ? worker_file : local_dir + QStringLiteral("/dst/big.bin");
        if (travels) {
            QCOMPARE(message, QString());
            QCOMPARE(read_file(landed), bytes);
        } else {
            QCOMPARE(message, QStringLiteral("Ruzid Ivedur Window runs an older version that checks transferred files another way; "
                                             "update it to this application's version"));
            if (up) {
                QCOMPARE(read_file(worker_file), QByteArray("old"));
                QCOMPARE(files_under(home() + QLatin1Char('/') + name), QStringList{QStringLiteral("big.bin")});
            } else {
                QCOMPARE(files_under(local_dir + QStringLiteral("/dst")), QStringList());
            }
        }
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
