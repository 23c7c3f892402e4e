// File transfer: the runner's planning, its local legs and its worker legs against real local workers,
// downloads, the worker record as a dict, the transfer texts and the account's keys in bucket copies.
#include "test_common.h"
#include "s3_fixture.h"
#include "special_files.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/cloud.h"
#include "vantoracore/cloud_conf.h"
#include "vantoracore/conn_conf.h"
#include "vantoracore/conn_conf_kinds.h"
#include "vantoracore/core_def.h"
#include "vantoracore/errors.h"
#include "vantoracore/file_transfer.h"
#include "vantoracore/init.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QScopeGuard>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>

using vantoracore::CloudNode;
using vantoracore::CloudNodePtr;
using vantoracore::ConnConfPtr;
using vantoracore::CoreError;
using vantoracore::FileTransferDef;
using vantoracore::FileTransferManager;
using vantoracore::FileTransferType;
using vantoracore::LocalFileConnConf;
using vantoracore::NodeFileConnConf;
using vantoracore::S3ConnConf;

namespace {

constexpr qint64 MiB = qint64(1) << 20;

QByteArray random_bytes(qint64 size, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray b(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) b[i] = static_cast<char>(gen.generate() & 0xff);
    return b;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void set_mtime(const QString& path, qint64 epoch) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(epoch), QFileDevice::FileModificationTime));
}

using vnt_test::files_under;

ConnConfPtr side(const QString& kind, const QString& bucket = QStringLiteral("b1")) {
    if (kind == QLatin1String("local")) return std::make_shared<LocalFileConnConf>();
    if (kind == QLatin1String("node")) return std::make_shared<NodeFileConnConf>();
    if (kind == QLatin1String("s3")) {
        auto s3 = std::make_shared<S3ConnConf>();
        s3->s3_bucket = bucket;
        return s3;
    }
    if (kind == QLatin1String("memory")) return std::make_shared<vantoracore::InMemoryConnConf>();
    return nullptr;
}

CloudNodePtr named_node(const QString& name, const QString& instance_id) {
    auto n = std::make_shared<CloudNode>();
    n->name = name;
    n->instance_id = instance_id;
    return n;
}

struct Increments {
    QHash<QString, QList<qint64>> by_file;
    qint64 total() const {
        qint64 t = 0;
        for (const QList<qint64>& l : by_file)
            for (qint64 n : l) t += n;
        return t;
    }
};

}  // namespace

class TestCoreTransfer : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    vnt_test::WorkerFixture m_workers;
    CloudNodePtr m_node;
    std::unique_ptr<vnt_test::S3Fixture> m_s3;

    FileTransferDef local_def(const QStringList& sources, const QString& cut, const QString& target_dir) {
        FileTransferDef def;
        def.source_conn_conf = side(QStringLiteral("local"));
        def.target_conn_conf = side(QStringLiteral("local"));
        def.source_path_list = sources;
        def.source_path_to_cut = cut;
        def.target_dir_path = target_dir;
        return def;
    }

    // A fresh pair of folders per test: "src" and "dst".
    QString fresh(const QString& name) {
        const QString dir = m_tmp.filePath(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir + QStringLiteral("/src"));
        QDir().mkpath(dir + QStringLiteral("/dst"));
        return dir;
    }

private Q_SLOTS:
    void initTestCase() {
        m_workers.init();
        QVERIFY(m_tmp.isValid());
    }
    void cleanupTestCase() {
        m_workers.stop_all();
        m_s3.reset();
    }

    // ---- records ------------------------------------------------------------------------------------------

    void node_dict_data() {
        QTest::addColumn<bool>("full");
        QTest::addColumn<QJsonObject>("expected");  // entries the dict must hold
        QTest::newRow("bare record") << false
                                     << QJsonObject{{"name", "w1"}, {"state", "UNKNOWN"}, {"ready", false},
                                                    {"region", QJsonValue()}, {"system_stat", QJsonValue()},
                                                    {"free_mem_gb", QJsonValue()}, {"instance_type_def", QJsonValue()},
                                                    {"worker_id_list", QJsonArray()}, {"can_stop", false}};
        QTest::newRow("running worker with statistics")
            << true
            << QJsonObject{{"name", "w1"},
                           {"instance_id", "i-1"},
                           {"dns_address", "10.0.0.7"},
                           {"short_desc", "4 cores"},
                           {"state", "STARTING"},
                           {"ready", true},
                           {"can_stop", true},
                           {"can_be_terminated", true},
                           {"region", QJsonObject{{"name", "r1"}, {"long_name", "Region one"}, {"cloud", "local"},
                                                  {"hash_key", "local:r1"}}},
                           {"worker_id_list", QJsonArray{"7", "9"}},
                           {"system_stat", QJsonObject{{"cores", 4}}},
                           {"free_mem_gb", 1.5},
                           {"disk_free", 2048},
                           {"workers_count", 2},
                           {"instance_type_def", QJsonObject{{"instance_type", "m1"}, {"cloud", ""}, {"network", ""}, {"power", 0},
                                                             {"cpu_cores", 4}, {"memory_gb", 16}, {"gpu_cores", 0},
                                                             {"local_ssd", QJsonValue()}, {"default", false}}},
                           {"worker_stats", QJsonObject{{"7", QJsonObject{{"pid", 1234}, {"rss", 4096}}}}}};
    }
    void node_dict() {
        QFETCH(bool, full);
        QFETCH(QJsonObject, expected);
        CloudNode n;
        n.name = QStringLiteral("w1");
        if (full) {
            n.instance_id = QStringLiteral("i-1");
            n.dns_address = QStringLiteral("10.0.0.7");
            n.short_desc = QStringLiteral("4 cores");
            n.state = vantoracore::NodeState::STARTING;
            n.ready = n.can_stop = n.can_be_terminated = true;
            n.region = std::make_shared<vantoracore::LocalRegion>(QStringLiteral("r1"), QStringLiteral("Region one"));
            n.worker_id_list = {QStringLiteral("7"), QStringLiteral("9")};
            n.system_stat = QJsonObject{{"cores", 4}};
            n.free_mem_gb = 1.5;
            n.disk_free = 2048;
            n.workers_count = 2;
            n.instance_type_def = vantoracore::CloudInstanceTypeDef{QStringLiteral("m1"), 4, 16, 0};
            n.worker_stats.insert(QStringLiteral("7"), {1234, 4096});
        }
        const QJsonObject d = n.to_dict();
        for (auto it = expected.begin(); it != expected.end(); ++it) QCOMPARE(d.value(it.key()), it.value());
        // Every flag the details show is there, and nothing that could carry a token.
        for (const char* key : {"is_k8s", "is_aws_ami", "is_active", "is_inactive", "can_start", "can_reboot", "can_reset",
                                "version", "uuid", "max_workers", "free_workers", "total_mem_gb", "cpu_cores", "gpu_cores",
                                "disk_total", "free_mem_bytes", "free_mem_percentage", "disk_free_percentage"})
            QVERIFY2(d.contains(QLatin1String(key)), key);
        for (const QString& key : d.keys()) QVERIFY2(!key.contains(QLatin1String("token")), qPrintable(key));
    }

    void transfer_texts_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QStringList>("sources");
        QTest::addColumn<QString>("target_dir");
        QTest::addColumn<QString>("source_text");
        QTest::addColumn<QString>("target_text");
        QTest::newRow("upload") << "local" << "node" << QStringList{"/data/a.csv", "/data/b.csv"} << "/home/ubuntu/up"
                                << "This computer: /data/a.csv, /data/b.csv" << "worker one: /home/ubuntu/up";
        QTest::newRow("download") << "node" << "local" << QStringList{"/home/ubuntu/r.csv"} << "/tmp/in"
                                  << "worker one: /home/ubuntu/r.csv" << "This computer: /tmp/in";
        QTest::newRow("to a bucket") << "node" << "s3" << QStringList{"/home/ubuntu/r.csv"} << "out/2024"
                                     << "worker one: /home/ubuntu/r.csv" << "s3://b1: out/2024";
        QTest::newRow("bucket root") << "s3" << "local" << QStringList{"k/x.parquet"} << ""
                                     << "s3://b1: k/x.parquet" << "This computer";
        QTest::newRow("nothing chosen") << "none" << "local" << QStringList{} << "/tmp" << "Nothing" << "This computer: /tmp";
    }
    void transfer_texts() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QStringList, sources);
        QFETCH(QString, target_dir);
        QFETCH(QString, source_text);
        QFETCH(QString, target_text);
        FileTransferDef def;
        def.source_conn_conf = side(from);
        def.target_conn_conf = side(to);
        const CloudNodePtr node = named_node(QStringLiteral("worker one"), QStringLiteral("i-1"));
        if (from == QLatin1String("node") || from == QLatin1String("s3")) def.source_node = node;
        if (to == QLatin1String("node")) def.target_node = node;
        def.source_path_list = sources;
        def.target_dir_path = target_dir;
        QCOMPARE(def.source_text(), source_text);
        QCOMPARE(def.target_text(), target_text);
    }

    void transfer_kinds_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("kind");  // -1: refused
        QTest::newRow("local to node") << "local" << "node" << int(FileTransferType::LOCAL_TO_NODE);
        QTest::newRow("node to local") << "node" << "local" << int(FileTransferType::NODE_TO_LOCAL);
        QTest::newRow("local to bucket") << "local" << "s3" << int(FileTransferType::LOCAL_TO_CLOUD);
        QTest::newRow("bucket to local") << "s3" << "local" << int(FileTransferType::CLOUD_TO_LOCAL);
        QTest::newRow("node to bucket") << "node" << "s3" << int(FileTransferType::NODE_TO_CLOUD);
        QTest::newRow("bucket to node") << "s3" << "node" << int(FileTransferType::CLOUD_TO_NODE);
        QTest::newRow("local to local") << "local" << "local" << int(FileTransferType::LOCAL_TO_LOCAL);
        QTest::newRow("node to node") << "node" << "node" << -1;
        QTest::newRow("bucket to bucket") << "s3" << "s3" << -1;
        QTest::newRow("in-memory data") << "memory" << "node" << -1;
        QTest::newRow("no side") << "none" << "node" << -1;
    }
    void transfer_kinds() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, kind);
        FileTransferDef def;
        def.source_conn_conf = side(from);
        def.target_conn_conf = side(to);
        if (kind < 0) {
            QVERIFY_THROWS_EXCEPTION(CoreError, vantoracore::file_transfer_type(def));
            QVERIFY(!FileTransferManager(def).get_ready().success);
        } else {
            QCOMPARE(int(vantoracore::file_transfer_type(def)), kind);
        }
    }

    void account_keys_in_bucket_copies_data() {
        QTest::addColumn<QString>("kind");       // s3 | s3_own_keys | local
        QTest::addColumn<bool>("aws_account");   // else an account of another kind
        QTest::addColumn<QString>("key_id");     // expected on the copy (S3 only)
        QTest::newRow("bucket takes the account's keys") << "s3" << true << "AKIAACCOUNT";
        QTest::newRow("bucket keeps its own keys") << "s3_own_keys" << true << "AKIAOWN";
        QTest::newRow("other account kind") << "s3" << false << "";
        QTest::newRow("not a bucket") << "local" << true << "";
    }
    void account_keys_in_bucket_copies() {
        QFETCH(QString, kind);
        QFETCH(bool, aws_account);
        QFETCH(QString, key_id);
        ConnConfPtr conn = side(kind == QLatin1String("local") ? kind : QStringLiteral("s3"));
        if (kind == QLatin1String("s3_own_keys")) {
            auto* s3 = static_cast<S3ConnConf*>(conn.get());
            s3->aws_access_key_id = QStringLiteral("AKIAOWN");
            s3->aws_secret_access_key = QStringLiteral("own-secret");
        }
        vantoracore::AWSCloudAuth aws;
        aws.aws_access_key_id = QStringLiteral("AKIAACCOUNT");
        aws.aws_secret_access_key = QStringLiteral("account-secret");
        vantoracore::CloudAuth other;
        const ConnConfPtr copy = vantoracore::copy_with_credentials(
            *conn, aws_account ? static_cast<const vantoracore::CloudAuth&>(aws) : other);
        QVERIFY(copy && copy.get() != conn.get());
        auto* s3copy = dynamic_cast<S3ConnConf*>(copy.get());
        if (kind == QLatin1String("local")) {
            QVERIFY(!s3copy);
            QVERIFY(*copy == *conn);
            return;
        }
        QCOMPARE(s3copy->aws_access_key_id, key_id);
        // The original is never changed, and the secret stays out of the stored form.
        QVERIFY(static_cast<S3ConnConf*>(conn.get())->aws_access_key_id != QLatin1String("AKIAACCOUNT"));
        QVERIFY(!QJsonDocument(copy->to_dict()).toJson().contains("account-secret"));
    }

    // ---- the runner's local legs --------------------------------------------------------------------------

    // A folder with a large file (three chunks), an empty one and a sub folder: each arrives whole, progress comes
    // per chunk and adds up to each file's size, and modification times are kept.
    void copies_in_chunks_with_progress() {
        const QString dir = fresh(QStringLiteral("chunks"));
        constexpr qint64 LOCAL = FileTransferManager::LOCAL_CHUNK_SIZE;
        const QByteArray big = random_bytes(2 * LOCAL + MiB / 2 + 17, 7);
        write_file(dir + "/src/set/big.bin", big);
        write_file(dir + "/src/set/empty.csv", {});
        write_file(dir + "/src/set/sub/small.csv", "a,b\n1,2\n");
        set_mtime(dir + "/src/set/big.bin", 1600000000);
        Increments inc;
        FileTransferManager m(local_def({dir + "/src/set"}, dir + "/src", dir + "/dst"),
                              [&](const QString& file, qint64 n) { inc.by_file[file] << n; });
        const vantoracore::OPResult ready = m.get_ready();
        QVERIFY2(ready.success, qPrintable(ready.msg.value_or(QString())));
        QCOMPARE(m.handler.source_file_status_list.size(), size_t(3));
        qint64 planned = 0;
        for (const vantoracore::FileStatus& s : m.handler.source_file_status_list) planned += s.file_size;
        m.transfer();
        QCOMPARE(files_under(dir + "/dst"), QStringList({"set/big.bin", "set/empty.csv", "set/sub/small.csv"}));
        QCOMPARE(read_file(dir + "/dst/set/big.bin"), big);
        QCOMPARE(read_file(dir + "/dst/set/sub/small.csv"), QByteArray("a,b\n1,2\n"));
        QCOMPARE(inc.by_file.value(QFileInfo(dir + "/src/set/big.bin").absoluteFilePath()),
                 QList<qint64>({LOCAL, LOCAL, MiB / 2 + 17}));
        // An empty file is reported once, with 0 bytes, so a listing can show it complete.
        QCOMPARE(inc.by_file.value(QFileInfo(dir + "/src/set/empty.csv").absoluteFilePath()), QList<qint64>({0}));
        QCOMPARE(inc.total(), planned);
        QCOMPARE(planned, qint64(big.size() + 8));
        QCOMPARE(QFileInfo(dir + "/dst/set/big.bin").lastModified().toSecsSinceEpoch(), qint64(1600000000));
        QCOMPARE(m.handler.target_file_status_list.size(), size_t(3));
        QCOMPARE(m.handler.target_file_status_list[0].file_path, QFileInfo(dir + "/dst/set/big.bin").absoluteFilePath());
        QCOMPARE(m.handler.target_file_status_list[0].file_size, qint64(big.size()));
    }

    // Unmodified means the same size and modification time: such a target is left alone (its bytes are not
    // compared), anything else is written again.
    void skips_unmodified_files_data() {
        QTest::addColumn<bool>("skip");
        QTest::addColumn<int>("size_delta");
        QTest::addColumn<int>("epoch_delta");
        QTest::addColumn<bool>("left_alone");
        QTest::newRow("same size and time") << true << 0 << 0 << true;
        QTest::newRow("other size") << true << 1 << 0 << false;
        QTest::newRow("other time") << true << 0 << 60 << false;
        QTest::newRow("skip not asked") << false << 0 << 0 << false;
    }
    void skips_unmodified_files() {
        QFETCH(bool, skip);
        QFETCH(int, size_delta);
        QFETCH(int, epoch_delta);
        QFETCH(bool, left_alone);
        const QString dir = fresh(QStringLiteral("skip"));
        write_file(dir + "/src/a.csv", "a,b\n1,2\n");
        set_mtime(dir + "/src/a.csv", 1700000000);
        // The target: same length, other bytes, so a rewrite shows.
        write_file(dir + "/dst/a.csv", QByteArray("x,y\n9,9\n") + QByteArray(size_delta, 'z'));
        set_mtime(dir + "/dst/a.csv", 1700000000 + epoch_delta);
        FileTransferDef def = local_def({dir + "/src/a.csv"}, dir + "/src", dir + "/dst");
        def.skip_unmodified_files = skip;
        qint64 total = 0;
        FileTransferManager m(def, [&](const QString&, qint64 n) { total += n; });
        m.transfer();
        QCOMPARE(read_file(dir + "/dst/a.csv"), left_alone ? QByteArray("x,y\n9,9\n") : QByteArray("a,b\n1,2\n"));
        QCOMPARE(total, qint64(8));
        QCOMPARE(m.handler.target_file_status_list.size(), size_t(1));
    }

    // A cancelled or failed file leaves nothing, or the old target untouched, and no ".part".
    void no_partial_target_data() {
        QTest::addColumn<QString>("how");  // cancel | source_shrinks
        QTest::addColumn<bool>("old_target");
        QTest::newRow("cancelled, new target") << "cancel" << false;
        QTest::newRow("cancelled, old target kept") << "cancel" << true;
        QTest::newRow("source shrinks, new target") << "source_shrinks" << false;
        QTest::newRow("source shrinks, old target kept") << "source_shrinks" << true;
    }
    void no_partial_target() {
        QFETCH(QString, how);
        QFETCH(bool, old_target);
        const QString dir = fresh(QStringLiteral("partial"));
        const QString source = dir + "/src/big.bin";
        write_file(source, random_bytes(3 * FileTransferManager::LOCAL_CHUNK_SIZE, 11));
        if (old_target) write_file(dir + "/dst/big.bin", "old");
        FileTransferManager* self = nullptr;
        FileTransferManager m(local_def({source}, dir + "/src", dir + "/dst"), [&](const QString&, qint64) {
            if (how == QLatin1String("cancel")) {
                self->request_cancel();
            } else {
                QFile f(source);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.resize(FileTransferManager::LOCAL_CHUNK_SIZE + 5));
            }
        });
        self = &m;
        QVERIFY(m.get_ready().success);
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QCOMPARE(files_under(dir + "/dst"), old_target ? QStringList{"big.bin"} : QStringList{});
        if (old_target) QCOMPARE(read_file(dir + "/dst/big.bin"), QByteArray("old"));
        QVERIFY(m.handler.target_file_status_list.empty());
    }

    // A ".part" a crashed run left beside the target is neither written on nor renamed into place; a new run
    // replaces the target whole.
    void stale_part_never_takes_the_final_name() {
        const QString dir = fresh(QStringLiteral("stale"));
        write_file(dir + "/src/a.csv", "new,bytes\n");
        write_file(dir + "/dst/a.csv", "old");
        write_file(dir + "/dst/a.csv.part", "half of an old");
        FileTransferManager m(local_def({dir + "/src/a.csv"}, dir + "/src", dir + "/dst"));
        m.transfer();
        QCOMPARE(read_file(dir + "/dst/a.csv"), QByteArray("new,bytes\n"));
        QCOMPARE(read_file(dir + "/dst/a.csv.part"), QByteArray("half of an old"));
        QCOMPARE(files_under(dir + "/dst"), QStringList({"a.csv", "a.csv.part"}));
    }

    // A target that names an existing file means the folder holding it.
    void file_as_target() {
        const QString dir = fresh(QStringLiteral("file_target"));
        write_file(dir + "/src/a.csv", "1\n");
        write_file(dir + "/dst/chosen.csv", "keep");
        FileTransferManager m(local_def({dir + "/src/a.csv"}, {}, dir + "/dst/chosen.csv"));
        m.transfer();
        QCOMPARE(files_under(dir + "/dst"), QStringList({"a.csv", "chosen.csv"}));
        QCOMPARE(read_file(dir + "/dst/chosen.csv"), QByteArray("keep"));
        QCOMPARE(read_file(dir + "/dst/a.csv"), QByteArray("1\n"));
    }

    // The same copy whether the kernel moves the bytes (one file system) or they pass through a buffer (the
    // kernel refuses a copy between a tmpfs and a disk): whole bytes, progress per chunk, time kept, no ".part".
    void copies_across_file_systems_data() {
        QTest::addColumn<QString>("source_root");  // "disk": the test's folder; "shm": a tmpfs
        QTest::addColumn<QString>("target_root");
        QTest::newRow("disk to disk") << "disk" << "disk";
        QTest::newRow("tmpfs to disk") << "shm" << "disk";
        QTest::newRow("disk to tmpfs") << "disk" << "shm";
    }
    void copies_across_file_systems() {
        QFETCH(QString, source_root);
        QFETCH(QString, target_root);
        std::unique_ptr<QTemporaryDir> shm;
        if (source_root == QLatin1String("shm") || target_root == QLatin1String("shm")) {
            if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) QSKIP("no writable /dev/shm on this machine");
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vnt-transfer-XXXXXX"));
            QVERIFY(shm->isValid());
        }
        const QString disk = fresh(QStringLiteral("across"));
        const QString src = (source_root == QLatin1String("shm") ? shm->path() : disk) + "/src";
        const QString dst = (target_root == QLatin1String("shm") ? shm->path() : disk) + "/dst";
        constexpr qint64 LOCAL = FileTransferManager::LOCAL_CHUNK_SIZE;
        const QByteArray big = random_bytes(LOCAL + 3 * MiB + 5, 21);
        write_file(src + "/set/big.bin", big);
        write_file(src + "/set/small.txt", "x\n");
        set_mtime(src + "/set/big.bin", 1650000000);
        Increments inc;
        FileTransferManager m(local_def({src + "/set"}, src, dst), [&](const QString& file, qint64 n) { inc.by_file[file] << n; });
        m.transfer();
        QCOMPARE(files_under(dst), QStringList({"set/big.bin", "set/small.txt"}));
        QCOMPARE(read_file(dst + "/set/big.bin"), big);
        QCOMPARE(read_file(dst + "/set/small.txt"), QByteArray("x\n"));
        QCOMPARE(inc.by_file.value(QFileInfo(src + "/set/big.bin").absoluteFilePath()), QList<qint64>({LOCAL, 3 * MiB + 5}));
        QCOMPARE(QFileInfo(dst + "/set/big.bin").lastModified().toSecsSinceEpoch(), qint64(1650000000));
        QCOMPARE(m.handler.target_file_status_list.size(), size_t(2));
    }

    // Files are made durable and renamed while the next ones are copied. A cancel or a failure part way
    // leaves each target either whole or absent, no ".part", and the handler lists exactly the files that
    // arrived; nothing after a cancel is written.
    void stops_cleanly_while_earlier_files_settle_data() {
        QTest::addColumn<QString>("how");  // cancel | rename_fails
        QTest::newRow("cancel part way") << "cancel";
        QTest::newRow("a rename fails part way") << "rename_fails";
    }
    void stops_cleanly_while_earlier_files_settle() {
        QFETCH(QString, how);
        const QString dir = fresh(QStringLiteral("settle"));
        constexpr int kFiles = 40, kStopAt = 20;
        QList<QByteArray> bytes;
        for (int i = 0; i < kFiles; ++i) {
            bytes << random_bytes(64 * 1024 + i, 300 + quint32(i));
            write_file(dir + QStringLiteral("/src/f%1.bin").arg(i, 2, 10, QLatin1Char('0')), bytes.last());
        }
        const QString stop_name = QStringLiteral("f%1.bin").arg(kStopAt, 2, 10, QLatin1Char('0'));
        // A folder (with something in it) where a file should land: its rename cannot succeed.
        if (how == QLatin1String("rename_fails")) write_file(dir + "/dst/" + stop_name + "/inside.txt", "in the way");
        FileTransferManager* self = nullptr;
        FileTransferManager m(local_def({dir + "/src"}, dir + "/src", dir + "/dst"), [&](const QString& file, qint64) {
            if (how == QLatin1String("cancel") && file.endsWith(stop_name)) self->request_cancel();
        });
        self = &m;
        QVERIFY(m.get_ready().success);
        QString message;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            message = e.message();
        }
        QVERIFY2(!message.isEmpty(), "the transfer should have stopped with an error");
        if (how == QLatin1String("rename_fails")) QVERIFY2(message.contains(stop_name), qPrintable(message));
        else QCOMPARE(message, QStringLiteral("File transfer cancelled"));

        QStringList arrived;
        for (const QString& f : files_under(dir + "/dst")) {
            QVERIFY2(!f.endsWith(QLatin1String(".part")), qPrintable(f));
            if (f.startsWith(stop_name + QLatin1Char('/'))) continue;  // the folder that was in the way
            arrived << f;
            const int i = f.mid(1, 2).toInt();
            // After a cancel nothing later is copied; a failed file's neighbours may have settled beside it.
            QVERIFY2(how == QLatin1String("cancel") ? i < kStopAt : i != kStopAt, qPrintable(f));
            QCOMPARE(read_file(dir + "/dst/" + f), bytes[i]);
        }
        QStringList listed;
        for (const vantoracore::FileStatus& s : m.handler.target_file_status_list) listed << QDir(dir + "/dst").relativeFilePath(s.file_path);
        QCOMPARE(listed, arrived);
        if (how == QLatin1String("rename_fails")) QCOMPARE(read_file(dir + "/dst/" + stop_name + "/inside.txt"), QByteArray("in the way"));
    }

    // Targets that would leave the target folder, pass a link, or are not safe names are refused before
    // anything is written; nothing lands outside.
    void refused_targets_data() {
        QTest::addColumn<QString>("case_");
        QTest::addColumn<QString>("message");
        QTest::newRow("link to a folder on the way") << "linked_folder" << "symbolic link";
        QTest::newRow("target file is a link") << "linked_file" << "symbolic link";
        QTest::newRow("source not under the cut") << "outside_cut" << "not under";
        QTest::newRow("worker folder with ..") << "node_dotdot" << "relative component";
        QTest::newRow("worker folder not absolute") << "node_relative" << "absolute";
        QTest::newRow("bucket prefix with ..") << "bucket_dotdot" << "relative component";
        QTest::newRow("two files, one target") << "same_target" << "Two files";
    }
    void refused_targets() {
        QFETCH(QString, case_);
        QFETCH(QString, message);
        const QString dir = fresh(QStringLiteral("refused"));
        const QString outside = dir + "/outside";
        QDir().mkpath(outside);
        write_file(dir + "/src/sub/a.csv", "1\n");
        write_file(dir + "/src/other/sub/a.csv", "2\n");
        FileTransferDef def = local_def({dir + "/src/sub/a.csv"}, dir + "/src", dir + "/dst");
        if (case_ == QLatin1String("linked_folder")) {
            QVERIFY(QFile::link(outside, dir + "/dst/sub"));
        } else if (case_ == QLatin1String("linked_file")) {
            QDir().mkpath(dir + "/dst/sub");
            QVERIFY(QFile::link(outside + "/a.csv", dir + "/dst/sub/a.csv"));
        } else if (case_ == QLatin1String("outside_cut")) {
            def.source_path_to_cut = dir + "/src/other";
        } else if (case_ == QLatin1String("node_dotdot") || case_ == QLatin1String("node_relative")) {
            def.target_conn_conf = side(QStringLiteral("node"));
            def.target_node = named_node(QStringLiteral("w"), QStringLiteral("i-w"));
            def.target_dir_path = case_ == QLatin1String("node_dotdot") ? QStringLiteral("/home/ubuntu/../../etc")
                                                                       : QStringLiteral("home/ubuntu/up");
        } else if (case_ == QLatin1String("bucket_dotdot")) {
            def.target_conn_conf = side(QStringLiteral("s3"));
            def.target_node = named_node(QStringLiteral("w"), QStringLiteral("i-w"));
            def.target_dir_path = QStringLiteral("out/../../x");
        } else if (case_ == QLatin1String("same_target")) {
            def.source_path_list = {dir + "/src/sub/a.csv", dir + "/src/other/sub/a.csv"};
            def.source_path_to_cut = {};
        }
        FileTransferManager m(def);
        const vantoracore::OPResult ready = m.get_ready();
        QVERIFY(!ready.success);
        QVERIFY2(ready.msg->contains(message), qPrintable(*ready.msg));
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QVERIFY(files_under(outside).isEmpty());
        QVERIFY(!QFileInfo::exists(dir + "/dst/sub/a.csv") || QFileInfo(dir + "/dst/sub/a.csv").isSymLink());
    }

    // Every source is listed even when one is missing, and the first problem is named.
    void missing_source_is_named() {
        const QString dir = fresh(QStringLiteral("missing"));
        write_file(dir + "/src/a.csv", "1\n");
        FileTransferManager m(local_def({dir + "/src/a.csv", dir + "/src/gone.csv"}, dir + "/src", dir + "/dst"));
        const vantoracore::OPResult ready = m.get_ready();
        QVERIFY(!ready.success);
        QVERIFY(ready.msg->contains(QStringLiteral("No such file: ") + dir + "/src/gone.csv"));
        QCOMPARE(m.handler.source_file_status_list.size(), size_t(2));
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QVERIFY(files_under(dir + "/dst").isEmpty());
    }

    // Worker legs need a worker: without one they fail before anything is written.
    void worker_legs_need_a_worker_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("upload without a worker") << "local" << "node";
        QTest::newRow("download without a worker") << "node" << "local";
        QTest::newRow("bucket without a worker") << "s3" << "local";
    }
    void worker_legs_need_a_worker() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QString dir = fresh(QStringLiteral("no_worker"));
        write_file(dir + "/src/a.csv", "1\n");
        FileTransferDef def = local_def({dir + "/src/a.csv"}, dir + "/src",
                                        to == QLatin1String("node") ? QStringLiteral("/home/ubuntu/up") : dir + "/dst");
        def.source_conn_conf = side(from);
        def.target_conn_conf = side(to);
        FileTransferManager m(def);
        const vantoracore::OPResult ready = m.get_ready();
        QVERIFY(!ready.success);
        QVERIFY2(ready.msg->contains(QStringLiteral("Ruzid Ivedur")), qPrintable(*ready.msg));
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QVERIFY(files_under(dir + "/dst").isEmpty());
    }

    // ---- worker legs, against a real local worker -----------------------------------------------------------

    // The worker's home as a local folder, and one worker for the suite's worker legs.
    QString worker_home() {
        if (!m_node) m_node = m_workers.launch(QStringLiteral("transfer worker"));
        return m_node ? vnt_test::WorkerFixture::home_of(m_node) : QString();
    }

    FileTransferDef upload_def(const QStringList& sources, const QString& cut, const QString& target_dir) {
        FileTransferDef def = local_def(sources, cut, target_dir);
        def.target_conn_conf = side(QStringLiteral("node"));
        def.target_node = m_node;
        return def;
    }

    FileTransferDef download_def(const QStringList& sources, const QString& cut, const QString& target_dir) {
        FileTransferDef def = local_def(sources, cut, target_dir);
        def.source_conn_conf = side(QStringLiteral("node"));
        def.source_node = m_node;
        return def;
    }

    // Up in checked chunks and back down again: both copies equal the original, progress comes per chunk
    // and adds up, the worker keeps the modification time, and a second download skips unmodified files.
    void worker_round_trip() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("round_trip"));
        const QByteArray big = random_bytes(2 * MiB + 333, 21);
        write_file(dir + "/src/set/big.bin", big);
        write_file(dir + "/src/set/sub/empty.txt", {});
        set_mtime(dir + "/src/set/big.bin", 1650000000);

        QList<qint64> up;
        FileTransferManager upload(upload_def({dir + "/src/set"}, dir + "/src", QStringLiteral("/home/ubuntu/in")),
                                   [&](const QString&, qint64 n) { up << n; });
        upload.transfer();
        QCOMPARE(up, QList<qint64>({MiB, MiB, 333, 0}));  // the empty file's one report last
        QCOMPARE(read_file(home + "/in/set/big.bin"), big);
        QVERIFY(QFileInfo(home + "/in/set/sub/empty.txt").isFile());
        QCOMPARE(QFileInfo(home + "/in/set/big.bin").lastModified().toSecsSinceEpoch(), qint64(1650000000));
        QCOMPARE(upload.handler.target_file_status_list.size(), size_t(2));
        QCOMPARE(upload.handler.target_file_status_list[0].file_path, QStringLiteral("/home/ubuntu/in/set/big.bin"));
        QCOMPARE(files_under(home + "/in"), QStringList({"set/big.bin", "set/sub/empty.txt"}));

        qint64 down_total = 0;
        int down_calls = 0;
        FileTransferDef down = download_def({QStringLiteral("/home/ubuntu/in/set")}, QStringLiteral("/home/ubuntu/in"), dir + "/dst");
        down.skip_unmodified_files = true;
        FileTransferManager download(down, [&](const QString&, qint64 n) {
            down_total += n;
            ++down_calls;
        });
        QVERIFY(download.get_ready().success);
        QCOMPARE(download.handler.source_file_status_list.size(), size_t(2));
        download.transfer();
        QCOMPARE(read_file(dir + "/dst/set/big.bin"), big);
        QVERIFY(QFileInfo(dir + "/dst/set/sub/empty.txt").isFile());
        QCOMPARE(down_total, qint64(big.size()));
        QCOMPARE(down_calls, 4);
        QCOMPARE(QFileInfo(dir + "/dst/set/big.bin").lastModified().toSecsSinceEpoch(), qint64(1650000000));

        // Same size and time: left alone (other bytes of the same length show it was not fetched again).
        QByteArray changed = big;
        changed[0] = static_cast<char>(changed[0] ^ 0x5a);
        write_file(dir + "/dst/set/big.bin", changed);
        set_mtime(dir + "/dst/set/big.bin", 1650000000);
        FileTransferManager again(down);
        again.transfer();
        QCOMPARE(read_file(dir + "/dst/set/big.bin"), changed);
        QCOMPARE(again.handler.target_file_status_list.size(), size_t(2));
    }

    // A source that changes while it travels (cut short, grown, removed) ends the transfer as soon as that is
    // seen, in words that say the file changed, and leaves nothing at the target: a local copy, an upload to the
    // worker and a download from it. The change comes at the first progress report, with the rest still to read.
    void a_source_changed_meanwhile_ends_the_transfer_data() {
        QTest::addColumn<QString>("leg");     // local | up | down
        QTest::addColumn<QString>("change");  // shrink | grow | remove
        QTest::addColumn<QString>("words");
        QTest::newRow("copy, cut short") << "local" << "shrink" << "changed while it was copied";
        QTest::newRow("copy, grown") << "local" << "grow" << "changed while it was copied";
        QTest::newRow("copy, removed") << "local" << "remove" << "changed while it was copied";
        QTest::newRow("upload, cut short") << "up" << "shrink" << "changed while it was sent";
        QTest::newRow("upload, grown") << "up" << "grow" << "changed while it was sent";
        QTest::newRow("upload, removed") << "up" << "remove" << "changed while it was sent";
        QTest::newRow("download, cut short") << "down" << "shrink" << "changed on this Ruzid Ivedur while it was fetched";
        QTest::newRow("download, grown") << "down" << "grow" << "changed on this Ruzid Ivedur while it was fetched";
    }
    void a_source_changed_meanwhile_ends_the_transfer() {
        QFETCH(QString, leg);
        QFETCH(QString, change);
        QFETCH(QString, words);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString row = leg + u'-' + change;
        const QString dir = fresh(QStringLiteral("changed_") + row);
        QDir(home + "/changed").removeRecursively();
        // More than a worker leg keeps in flight and reads ahead, and several local chunks.
        const qint64 size = 48 * MiB;
        const QString source = leg == QLatin1String("down") ? home + "/changed/" + row + "/big.bin" : dir + "/src/big.bin";
        write_file(source, random_bytes(size, 5));
        FileTransferDef def;
        if (leg == QLatin1String("local")) def = local_def({source}, dir + "/src", dir + "/dst");
        else if (leg == QLatin1String("up")) def = upload_def({source}, dir + "/src", QStringLiteral("/home/ubuntu/changed/up"));
        else def = download_def({QStringLiteral("/home/ubuntu/changed/") + row + "/big.bin"}, QStringLiteral("/home/ubuntu/changed/") + row, dir + "/dst");
        bool changed = false;
        FileTransferManager m(def, [&](const QString&, qint64) {
            if (std::exchange(changed, true)) return;
            if (change == QLatin1String("shrink")) {
                QVERIFY(::truncate(QFile::encodeName(source).constData(), MiB / 2) == 0);
            } else if (change == QLatin1String("grow")) {
                QFile f(source);
                QVERIFY(f.open(QIODevice::Append));
                f.write(QByteArray(MiB, 'x'));
            } else {
                QVERIFY(QFile::remove(source));
            }
        });
        QVERIFY(m.get_ready().success);
        QString error;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            error = e.message();
        }
        QVERIFY(changed);
        QVERIFY2(error.contains(words), qPrintable(error));
        QVERIFY2(error.contains(leg == QLatin1String("down") ? QStringLiteral("/home/ubuntu/changed/") + row + "/big.bin" : source),
                 qPrintable(error));
        QVERIFY(m.handler.target_file_status_list.empty());
        if (leg == QLatin1String("up")) QVERIFY(files_under(home + "/changed/up").isEmpty());
        else QVERIFY(files_under(dir + "/dst").isEmpty());
    }

    // A download writes past the page cache where the file system allows it: whole bytes at every size around the
    // disk's blocks and the chunks (a tail of part of a block goes through the cache), on a disk and on a tmpfs,
    // progress adding up, no ".part" left.
    void download_bypasses_the_cache_data() {
        QTest::addColumn<QString>("target_root");  // "disk": the test's folder; "shm": a tmpfs
        QTest::addColumn<qint64>("size");
        for (const QString root : {QStringLiteral("disk"), QStringLiteral("shm")}) {
            const QByteArray r = root.toLatin1();
            QTest::newRow(r + ": one byte") << root << qint64(1);
            QTest::newRow(r + ": one block less a byte") << root << qint64(4095);
            QTest::newRow(r + ": one block") << root << qint64(4096);
            QTest::newRow(r + ": a chunk") << root << MiB;
            QTest::newRow(r + ": a chunk and a block") << root << MiB + 4096;
            QTest::newRow(r + ": three chunks less a byte") << root << 3 * MiB - 1;
            QTest::newRow(r + ": four chunks") << root << 4 * MiB;
        }
    }
    void download_bypasses_the_cache() {
        QFETCH(QString, target_root);
        QFETCH(qint64, size);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        std::unique_ptr<QTemporaryDir> shm;
        if (target_root == QLatin1String("shm")) {
            if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable()) QSKIP("no writable /dev/shm on this machine");
            shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vnt-transfer-XXXXXX"));
            QVERIFY(shm->isValid());
        }
        const QString dst = (shm ? shm->path() : fresh(QStringLiteral("bypass"))) + "/dst";
        const QByteArray bytes = random_bytes(size, static_cast<quint32>(size));
        write_file(home + "/bypass/f.bin", bytes);
        qint64 reported = 0;
        FileTransferManager m(download_def({QStringLiteral("/home/ubuntu/bypass/f.bin")}, QStringLiteral("/home/ubuntu/bypass"), dst),
                              [&](const QString&, qint64 n) { reported += n; });
        m.transfer();
        const QString target = dst + "/f.bin";
        QCOMPARE(files_under(dst), QStringList({"f.bin"}));
        QCOMPARE(reported, size);
        QCOMPARE(read_file(target), bytes);
        QCOMPARE(QFileInfo(target).size(), size);
    }

    // The blocks a download wrote past the cache are not resident once it is done (read before any other use).
    void download_leaves_the_cache_alone() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dst = fresh(QStringLiteral("uncached")) + "/dst";
        QDir().mkpath(dst);
        {
            const QString probe = dst + "/probe";
            const int fd = ::open(QFile::encodeName(probe).constData(), O_WRONLY | O_CREAT | O_DIRECT, 0600);
            const bool direct = fd >= 0;
            if (fd >= 0) ::close(fd);
            QFile::remove(probe);
            if (!direct) QSKIP("this file system takes no direct writes");
        }
        const qint64 size = 4 * MiB + 100;  // four whole chunks past the cache, a tail through it
        const QByteArray bytes = random_bytes(size, 77);
        write_file(home + "/uncached/f.bin", bytes);
        FileTransferManager m(download_def({QStringLiteral("/home/ubuntu/uncached/f.bin")}, QStringLiteral("/home/ubuntu/uncached"), dst));
        m.transfer();
        const QByteArray target = QFile::encodeName(dst + "/f.bin");
        const int fd = ::open(target.constData(), O_RDONLY);
        QVERIFY(fd >= 0);
        const auto closer = qScopeGuard([fd] { ::close(fd); });
        void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
        QVERIFY(map != MAP_FAILED);
        const auto unmap = qScopeGuard([map, size] { ::munmap(map, static_cast<size_t>(size)); });
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(static_cast<size_t>((size + page - 1) / page));
        QCOMPARE(::mincore(map, static_cast<size_t>(size), resident.data()), 0);
        qint64 cached = 0;
        for (unsigned char r : resident) cached += r & 1;
        QVERIFY2(cached <= 1, qPrintable(QStringLiteral("%1 of %2 pages cached").arg(QString::number(cached), QString::number(resident.size()))));
        QCOMPARE(read_file(dst + "/f.bin"), bytes);
    }

    // A download onto a full disk says so; the system's words are in the details and no part file is left.
    void download_onto_a_full_disk_is_named() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        QTemporaryDir mount_point;
        QVERIFY(mount_point.isValid());
        const QByteArray where = QFile::encodeName(mount_point.path());
        if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=256k") != 0) QSKIP("mounting a small tmpfs needs root");
        const auto unmount = qScopeGuard([&] { ::umount2(where.constData(), MNT_DETACH); });
        write_file(home + "/full/big.bin", random_bytes(MiB, 5));
        FileTransferManager m(download_def({QStringLiteral("/home/ubuntu/full/big.bin")}, {}, mount_point.path()));
        QVERIFY(m.get_ready().success);
        QString message, details;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            message = e.message();
            details = e.details();
        }
        QVERIFY2(message.contains(QStringLiteral("the disk is full")), qPrintable(message));
        QVERIFY2(details.contains(QStringLiteral("No space left on device")), qPrintable(details));
        QCOMPARE(QDir(mount_point.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    }

    // A worker folder that names a file means the folder holding it; a link planted on the worker's side is
    // refused by the worker and nothing lands outside its home.
    void worker_targets() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("worker_targets"));
        write_file(dir + "/src/a.csv", "a\n1\n");
        write_file(home + "/t/chosen.csv", "keep");
        FileTransferManager to_file(upload_def({dir + "/src/a.csv"}, {}, QStringLiteral("/home/ubuntu/t/chosen.csv")));
        to_file.transfer();
        QCOMPARE(read_file(home + "/t/a.csv"), QByteArray("a\n1\n"));
        QCOMPARE(read_file(home + "/t/chosen.csv"), QByteArray("keep"));
        QCOMPARE(to_file.handler.target_file_status_list[0].file_path, QStringLiteral("/home/ubuntu/t/a.csv"));

        const QString outside = dir + "/outside";
        QDir().mkpath(outside);
        QVERIFY(QFile::link(outside, home + "/linked"));
        FileTransferManager through_link(upload_def({dir + "/src/a.csv"}, {}, QStringLiteral("/home/ubuntu/linked")));
        QVERIFY_THROWS_EXCEPTION(CoreError, through_link.transfer());
        QVERIFY(files_under(outside).isEmpty());
    }

    // A refused or cancelled upload leaves the worker's target as it was.
    void worker_keeps_old_target_data() {
        QTest::addColumn<QString>("how");  // cancel | damaged_source
        QTest::newRow("cancelled after a chunk") << "cancel";
        QTest::newRow("source changes size while sent") << "damaged_source";
    }
    void worker_keeps_old_target() {
        QFETCH(QString, how);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("worker_old_target"));
        const QString source = dir + "/src/big.bin";
        write_file(source, random_bytes(3 * MiB, 5));
        write_file(home + "/keep/big.bin", "old");
        FileTransferManager* self = nullptr;
        FileTransferManager m(upload_def({source}, {}, QStringLiteral("/home/ubuntu/keep")), [&](const QString&, qint64) {
            if (how == QLatin1String("cancel")) {
                self->request_cancel();
            } else {
                QFile f(source);
                QVERIFY(f.open(QIODevice::ReadWrite));
                QVERIFY(f.resize(MiB + 1));
            }
        });
        self = &m;
        QVERIFY_THROWS_EXCEPTION(CoreError, m.transfer());
        QCOMPARE(read_file(home + "/keep/big.bin"), QByteArray("old"));
        QVERIFY(m.handler.target_file_status_list.empty());
    }

    // Downloads: each worker path lands under the client folder after the cut, sha256 checked across chunks;
    // a missing or refused path throws and nothing is written outside; only existing paths come back.
    void download_files_data() {
        QTest::addColumn<QStringList>("node_paths");
        QTest::addColumn<QString>("cut");
        QTest::addColumn<bool>("recursive");
        QTest::addColumn<QStringList>("expected");  // relative to the client folder; empty: throws
        QTest::newRow("large file in chunks") << QStringList{"/home/ubuntu/dl/big.bin"} << "/home/ubuntu/dl" << false
                                              << QStringList{"big.bin"};
        QTest::newRow("folder, recursive") << QStringList{"/home/ubuntu/dl"} << "/home/ubuntu" << true
                                           << QStringList{"dl/big.bin", "dl/sub/n.txt"};
        QTest::newRow("one of two missing") << QStringList{"/home/ubuntu/dl/big.bin", "/home/ubuntu/dl/none.txt"}
                                            << "/home/ubuntu/dl" << false << QStringList{};
        QTest::newRow("dot dot") << QStringList{"/home/ubuntu/dl/../../etc/passwd"} << "/home/ubuntu/dl" << false
                                 << QStringList{};
        QTest::newRow("outside the cut") << QStringList{"/home/ubuntu/dl/sub/n.txt"} << "/home/ubuntu/other" << false
                                         << QStringList{};
        QTest::newRow("link on the worker") << QStringList{"/home/ubuntu/dl_link/x.txt"} << "/home/ubuntu" << false
                                            << QStringList{};
    }
    void download_files() {
        QFETCH(QStringList, node_paths);
        QFETCH(QString, cut);
        QFETCH(bool, recursive);
        QFETCH(QStringList, expected);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("download"));
        const QByteArray big = random_bytes(MiB + MiB / 3, 3);
        write_file(home + "/dl/big.bin", big);
        write_file(home + "/dl/sub/n.txt", "notes");
        write_file(dir + "/outside/x.txt", "outside");
        QFile::remove(home + "/dl_link");
        QVERIFY(QFile::link(dir + "/outside", home + "/dl_link"));
        const QString client = dir + "/dst";

        vantoracore::DownloadArgs args;
        args.node_path_list = node_paths;
        args.client_dir_path = client;
        args.node_path_to_cut = cut;
        args.recursive = recursive;
        args.webs_client = vnt_test::WorkerFixture::client(m_node);
        QVERIFY(args.webs_client);
        if (expected.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(CoreError, vantoracore::api_manager_glbl().download_files(args));
            QVERIFY(files_under(client).isEmpty());
            QCOMPARE(files_under(dir + "/outside"), QStringList{"x.txt"});
            QCOMPARE(files_under(dir + "/src"), QStringList{});
            return;
        }
        const vantoracore::DownloadResult r = vantoracore::api_manager_glbl().download_files(args);
        QVERIFY(r.op_result.success);
        QStringList got;
        for (const QString& p : r.paths) {
            QVERIFY2(QFileInfo(p).isFile(), qPrintable(p));
            got << QDir(client).relativeFilePath(p);
        }
        got.sort();
        QCOMPARE(got, expected);
        QCOMPARE(files_under(client), expected);
        QCOMPARE(read_file(client + "/" + expected.first()), big);
    }

    // A pipe, a socket, a device or a link where a copied, downloaded or uploaded file goes: refused in words, the
    // node left as it was with nothing staged beside it (the rename into place would replace it; run as root, one
    // replaced the machine's /dev/null).
    void targets_that_are_not_files_are_never_replaced_data() {
        QTest::addColumn<QString>("road");  // "copy" (local to local), "download" (from the worker) or "upload" (to it)
        QTest::addColumn<QString>("kind");
        for (const char* road : {"copy", "download", "upload"})
            for (const QString& kind : vnt_test::special_file_kinds())
                QTest::newRow(qPrintable(QStringLiteral("%1 onto %2").arg(QLatin1String(road), kind))) << QString::fromLatin1(road) << kind;
        QTest::newRow("upload onto a link to a file") << "upload" << "a link to a file";
    }
    void targets_that_are_not_files_are_never_replaced() {
        QFETCH(QString, road);
        QFETCH(QString, kind);
        const QString dir = fresh(QStringLiteral("special"));
        const bool upload = road == QLatin1String("upload");
        const QString home = upload ? worker_home() : QString();
        if (upload) {
            QVERIFY(!home.isEmpty());
            QDir(home + "/special_up").removeRecursively();
            QVERIFY(QDir().mkpath(home + "/special_up"));
        }
        // On the worker, the node is in its home and the refusal names its worker path.
        const QString target = upload ? home + "/special_up/a.csv" : dir + "/dst/a.csv";
        const QString named = upload ? QStringLiteral("/home/ubuntu/special_up/a.csv") : target;
        const QString folder = QFileInfo(target).path();
        // A link to a user's file: the file it names stays as it was too.
        const bool file_link = kind == QLatin1String("a link to a file");
        const QString linked = folder + "/linked.csv";
        if (file_link) {
            write_file(linked, "mine\n");
            QVERIFY(QFile::link(linked, target));
        }
        const QString why = file_link ? QString() : vnt_test::make_special_file(kind, target);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        QString error;
        try {
            if (upload) {
                write_file(dir + "/src/a.csv", "1\n");
                FileTransferManager m(upload_def({dir + "/src/a.csv"}, dir + "/src", QStringLiteral("/home/ubuntu/special_up")));
                m.transfer();
            } else if (road == QLatin1String("copy")) {
                write_file(dir + "/src/a.csv", "1\n");
                FileTransferManager m(local_def({dir + "/src/a.csv"}, dir + "/src", dir + "/dst"));
                m.transfer();
            } else {
                const QString home = worker_home();
                QVERIFY(!home.isEmpty());
                write_file(home + "/special/a.csv", "1\n");
                vantoracore::DownloadArgs args;
                args.node_path_list = {QStringLiteral("/home/ubuntu/special/a.csv")};
                args.client_dir_path = dir + "/dst";
                args.node_path_to_cut = QStringLiteral("/home/ubuntu/special");
                args.webs_client = vnt_test::WorkerFixture::client(m_node);
                QVERIFY(args.webs_client);
                vantoracore::api_manager_glbl().download_files(args);
            }
        } catch (const CoreError& e) {
            error = e.message();
        }
        if (kind == QLatin1String("a link to a pipe") && !upload)
            QVERIFY2(error.contains(QStringLiteral("symbolic link")), qPrintable(error));  // the paths' own check comes first
        else if (upload)
            // The worker's words, as a save on this computer says them.
            QCOMPARE(error, QStringLiteral("Ruzid Ivedur %1 refused the transfer: %2")
                                .arg(m_node->name, vnt_test::refusal_of_special(file_link ? QStringLiteral("a link to a pipe") : kind, named)));
        else
            QCOMPARE(error, vnt_test::refusal_of_special(kind, named));
        if (file_link) {
            QCOMPARE(QFileInfo(target).symLinkTarget(), linked);
            QCOMPARE(read_file(linked), QByteArray("mine\n"));
        } else {
            QVERIFY(vnt_test::special_file_unchanged(kind, target));
        }
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    }

    // A pipe that takes the upload's path while its chunks arrive is refused at the next chunk: the pipe stays,
    // and nothing of the upload is left beside it.
    void upload_refuses_a_pipe_made_meanwhile() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("special_meanwhile"));
        write_file(dir + "/src/big.bin", random_bytes(3 * MiB, 9));
        QDir(home + "/meanwhile").removeRecursively();
        QVERIFY(QDir().mkpath(home + "/meanwhile"));
        const QString target = home + "/meanwhile/big.bin";
        bool made = false;
        FileTransferManager m(upload_def({dir + "/src/big.bin"}, dir + "/src", QStringLiteral("/home/ubuntu/meanwhile")),
                              [&](const QString&, qint64) {
                                  if (!made) made = vnt_test::make_special_file(QStringLiteral("a pipe"), target).isEmpty();
                              });
        QString error;
        try {
            m.transfer();
        } catch (const CoreError& e) {
            error = e.message();
        }
        QVERIFY(made);
        QCOMPARE(error, QStringLiteral("Ruzid Ivedur %1 refused the transfer: %2")
                            .arg(m_node->name, vnt_test::refusal_of_special(QStringLiteral("a pipe"), QStringLiteral("/home/ubuntu/meanwhile/big.bin"))));
        QVERIFY(vnt_test::special_file_unchanged(QStringLiteral("a pipe"), target));
        QTRY_COMPARE_WITH_TIMEOUT(QDir(home + "/meanwhile").entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                                  QStringList{QStringLiteral("big.bin")}, vnt_test::ms(10000));
    }

    // skip_unmodified_files: a local copy with the worker file's size and time is not fetched again.
    void download_skips_unmodified() {
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const QString dir = fresh(QStringLiteral("download_skip"));
        write_file(home + "/skip/a.txt", "worker");
        set_mtime(home + "/skip/a.txt", 1690000000);
        write_file(dir + "/dst/a.txt", "local!");
        set_mtime(dir + "/dst/a.txt", 1690000000);
        vantoracore::DownloadArgs args;
        args.node_path_list = {QStringLiteral("/home/ubuntu/skip/a.txt")};
        args.client_dir_path = dir + "/dst";
        args.node_path_to_cut = QStringLiteral("/home/ubuntu/skip");
        args.webs_client = vnt_test::WorkerFixture::client(m_node);
        args.skip_unmodified_files = true;
        QCOMPARE(vantoracore::api_manager_glbl().download_files(args).paths, QStringList{dir + "/dst/a.txt"});
        QCOMPARE(read_file(dir + "/dst/a.txt"), QByteArray("local!"));
        args.skip_unmodified_files = false;
        vantoracore::api_manager_glbl().download_files(args);
        QCOMPARE(read_file(dir + "/dst/a.txt"), QByteArray("worker"));
    }


    // ---- bucket legs, through a real local worker and an S3 server ---------------------------------------

    // The suite's S3 server, started on first use; null (and the reason printed) when it does not answer.
    std::shared_ptr<S3ConnConf> bucket() {
        if (!m_s3) m_s3 = std::make_unique<vnt_test::S3Fixture>();
        if (!m_s3->error().isEmpty()) {
            qWarning("%s", qPrintable(m_s3->error()));
            return nullptr;
        }
        return std::make_shared<S3ConnConf>(m_s3->conn());
    }

    FileTransferDef bucket_def(const ConnConfPtr& from, const ConnConfPtr& to, const QStringList& sources, const QString& cut,
                               const QString& target_dir) {
        FileTransferDef def;
        def.source_conn_conf = from;
        def.target_conn_conf = to;
        def.source_path_list = sources;
        def.source_path_to_cut = cut;
        def.target_dir_path = target_dir;
        // The bucket is reached through the suite's worker, which is also the worker side when there is one.
        def.source_node = m_node;
        def.target_node = m_node;
        return def;
    }

    // The bytes of bucket objects, fetched into a fresh local folder: relative path -> bytes.
    QHash<QString, QByteArray> fetch(const ConnConfPtr& s3, const QStringList& keys, const QString& cut) {
        const QString dir = fresh(QStringLiteral("fetch"));
        FileTransferManager m(bucket_def(s3, side(QStringLiteral("local")), keys, cut, dir + "/dst"));
        m.transfer();
        QHash<QString, QByteArray> out;
        for (const QString& rel : files_under(dir + "/dst")) out.insert(rel, read_file(dir + "/dst/" + rel));
        return out;
    }

    // Each bucket kind moves a folder's files whole (one over a chunk) and keeps their relative paths: objects
    // seeded beside the code under test arrive on this machine and on the worker; files from both reach the
    // bucket under the target prefix. Progress adds up to the bytes, and the worker's staging is removed.
    void bucket_legs_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("local to bucket") << "local" << "s3";
        QTest::newRow("bucket to local") << "s3" << "local";
        QTest::newRow("node to bucket") << "node" << "s3";
        QTest::newRow("bucket to node") << "s3" << "node";
    }
    void bucket_legs() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const auto s3 = bucket();
        QVERIFY(s3);
        const QString row = from + QStringLiteral("-") + to;
        const QString dir = fresh(QStringLiteral("bucket_") + row);
        const QByteArray big = random_bytes(MiB + MiB / 3, 40 + row.size());
        const QByteArray small = "id,name\n1," + row.toUtf8() + "\n";
        const QHash<QString, QByteArray> expected{{QStringLiteral("set/big.bin"), big}, {QStringLiteral("set/sub/small.csv"), small}};
        write_file(dir + "/src/set/big.bin", big);
        write_file(dir + "/src/set/sub/small.csv", small);

        FileTransferDef def;
        if (from == QLatin1String("s3")) {
            const QString seed = QStringLiteral("seed/") + row;
            QCOMPARE(m_s3->put({{seed + "/set/big.bin", dir + "/src/set/big.bin"}, {seed + "/set/sub/small.csv", dir + "/src/set/sub/small.csv"}}),
                     QString());
            const QString target = to == QLatin1String("node") ? QStringLiteral("/home/ubuntu/from_bucket") : dir + "/dst";
            def = bucket_def(s3, side(to), {seed + "/set/big.bin", seed + "/set/sub/small.csv"}, seed, target);
        } else if (from == QLatin1String("node")) {
            write_file(home + "/to_bucket/set/big.bin", big);
            write_file(home + "/to_bucket/set/sub/small.csv", small);
            def = bucket_def(side(from), s3, {QStringLiteral("/home/ubuntu/to_bucket/set")}, QStringLiteral("/home/ubuntu/to_bucket"),
                             QStringLiteral("up/") + row);
        } else {
            def = bucket_def(side(from), s3, {dir + "/src/set"}, dir + "/src", QStringLiteral("/up/") + row + QStringLiteral("/"));
        }
        qint64 progressed = 0;
        FileTransferManager m(def, [&](const QString&, qint64 n) { progressed += n; });
        const vantoracore::OPResult ready = m.get_ready();
        QVERIFY2(ready.success, qPrintable(ready.msg.value_or(QString())));
        m.transfer();
        QCOMPARE(progressed, qint64(big.size() + small.size()));
        QCOMPARE(m.handler.target_file_status_list.size(), size_t(2));

        if (to == QLatin1String("s3")) {
            const QStringList keys{"up/" + row + "/set/big.bin", "up/" + row + "/set/sub/small.csv"};
            for (const QString& k : keys) QVERIFY2(m_s3->keys().contains(k), qPrintable(k));
            QStringList targets;
            for (const vantoracore::FileStatus& t : m.handler.target_file_status_list) targets << t.file_path;
            targets.sort();
            QCOMPARE(targets, keys);
            QCOMPARE(fetch(s3, keys, "up/" + row), expected);
        } else if (to == QLatin1String("node")) {
            QCOMPARE(files_under(home + "/from_bucket"), QStringList({"set/big.bin", "set/sub/small.csv"}));
            QCOMPARE(read_file(home + "/from_bucket/set/big.bin"), big);
            QCOMPARE(read_file(home + "/from_bucket/set/sub/small.csv"), small);
            QCOMPARE(m.handler.target_file_status_list[0].file_path, QStringLiteral("/home/ubuntu/from_bucket/set/big.bin"));
            QCOMPARE(m.handler.target_file_status_list[0].file_size, qint64(big.size()));
        } else {
            QCOMPARE(files_under(dir + "/dst"), QStringList({"set/big.bin", "set/sub/small.csv"}));
            QCOMPARE(read_file(dir + "/dst/set/big.bin"), big);
            QCOMPARE(read_file(dir + "/dst/set/sub/small.csv"), small);
        }
        QVERIFY(files_under(home + "/.vantora/transfer").isEmpty());
    }

    // A missing object fails the transfer with the key named; nothing is left on this machine or the worker, no
    // ".part" either.
    void bucket_missing_object_data() {
        QTest::addColumn<QString>("to");
        QTest::newRow("to this machine") << "local";
        QTest::newRow("to the worker") << "node";
    }
    void bucket_missing_object() {
        QFETCH(QString, to);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const auto s3 = bucket();
        QVERIFY(s3);
        const QString dir = fresh(QStringLiteral("bucket_missing"));
        QDir(home + "/missing").removeRecursively();
        const QString target = to == QLatin1String("node") ? QStringLiteral("/home/ubuntu/missing") : dir + "/dst";
        FileTransferManager m(bucket_def(s3, side(to), {QStringLiteral("nowhere/gone.csv")}, {}, target));
        try {
            m.transfer();
            QFAIL("a missing object was transferred");
        } catch (const CoreError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("gone.csv")), qPrintable(e.message()));
        }
        QVERIFY(files_under(dir + "/dst").isEmpty());
        QVERIFY(files_under(home + "/missing").isEmpty());
        QVERIFY(files_under(home + "/.vantora/transfer").isEmpty());
        QVERIFY(m.handler.target_file_status_list.empty());
    }

    // A worker file that changes while the worker sends it to the bucket (a log rotated, an export rewritten) ends
    // the upload at once in words that say so, and the bucket gets no object. The server is held still while the
    // upload starts, so the file changes after the worker opened it and before it was read to its end.
    void bucket_upload_of_a_changing_file_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("cut short") << "shrink";
        QTest::newRow("grown") << "grow";
        QTest::newRow("removed") << "remove";
        QTest::newRow("replaced") << "replace";
    }
    void bucket_upload_of_a_changing_file() {
        QFETCH(QString, change);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const auto s3 = bucket();
        QVERIFY(s3);
        QDir(home + "/changing").removeRecursively();
        const QString source = home + "/changing/export.bin";
        write_file(source, random_bytes(72 * MiB, 91));
        const QString canonical = QFileInfo(source).canonicalFilePath();
        const QString key = QStringLiteral("changing/") + change + QStringLiteral("/export.bin");
        FileTransferManager m(bucket_def(side(QStringLiteral("node")), s3, {QStringLiteral("/home/ubuntu/changing/export.bin")},
                                         QStringLiteral("/home/ubuntu/changing"), QStringLiteral("changing/") + change));
        QVERIFY(m.get_ready().success);

        const pid_t server = static_cast<pid_t>(m_s3->pid());
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, SIGSTOP), 0);
        auto resume = qScopeGuard([server] { ::kill(server, SIGCONT); });
        std::atomic<bool> done{false};
        QString error;
        std::thread run([&] {
            try {
                m.transfer();
            } catch (const CoreError& e) {
                error = e.message();
            }
            done = true;
        });
        auto join = qScopeGuard([&] { run.join(); });
        // The worker's reader has the file open.
        const auto opened = [&canonical] {
            QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
            while (it.hasNext()) {
                QDirIterator fds(it.next() + QStringLiteral("/fd"), QDir::System | QDir::Files);
                while (fds.hasNext())
                    if (QFileInfo(fds.next()).symLinkTarget() == canonical) return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(opened(), 60000);
        if (change == QLatin1String("shrink")) {
            QVERIFY(::truncate(QFile::encodeName(source).constData(), 3 * MiB) == 0);
        } else if (change == QLatin1String("grow")) {
            QFile f(source);
            QVERIFY(f.open(QIODevice::Append));
            f.write(QByteArray(MiB, 'x'));
        } else if (change == QLatin1String("remove")) {
            QVERIFY(QFile::remove(source));
        } else {
            write_file(source + ".new", "a new export\n");
            QVERIFY(::rename(QFile::encodeName(source + ".new").constData(), QFile::encodeName(source).constData()) == 0);
        }
        resume.dismiss();
        QCOMPARE(::kill(server, SIGCONT), 0);
        // Without the check the store waited for the missing bytes for minutes ("Could not reach ...").
        QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
        QCOMPARE(error, QStringLiteral("Ruzid Ivedur %1 refused the transfer: /home/ubuntu/changing/export.bin changed while it "
                                       "was sent to bucket %2; nothing of it was kept there")
                            .arg(m_node->name, s3->s3_bucket));
        QVERIFY(!m_s3->keys().contains(key));
        QVERIFY(m.handler.target_file_status_list.empty());
    }

    // The worker checks a bucket copy before anything moves: keys and worker paths through their gates, one
    // path per key, a bucket as the source, a regular file to upload. A refused copy writes and uploads nothing.
    void bucket_requests_refused_data() {
        QTest::addColumn<bool>("to_bucket");
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("node_paths");
        QTest::addColumn<bool>("with_bucket");
        QTest::addColumn<QString>("message");  // part of the error text
        QTest::newRow("key leaving its prefix") << false << QStringList{"ok/a.csv", "../a.csv"}
                                                << QStringList{"/home/ubuntu/r/a.csv", "/home/ubuntu/r/b.csv"} << true << "";
        QTest::newRow("path leaving the home") << false << QStringList{"ok/a.csv"} << QStringList{"/home/ubuntu/../x.csv"} << true << "";
        QTest::newRow("the home itself") << false << QStringList{"ok/a.csv"} << QStringList{"/home/ubuntu"} << true << "";
        QTest::newRow("fewer paths than keys") << false << QStringList{"ok/a.csv", "ok/b.csv"} << QStringList{"/home/ubuntu/r/a.csv"}
                                               << true << "one worker path per key";
        QTest::newRow("no bucket") << false << QStringList{"ok/a.csv"} << QStringList{"/home/ubuntu/r/a.csv"} << false << "S3 bucket";
        QTest::newRow("upload of a missing file") << true << QStringList{"r/a.csv"} << QStringList{"/home/ubuntu/r/none.csv"} << true
                                                  << "not found";
        QTest::newRow("upload through a link") << true << QStringList{"r/a.csv"} << QStringList{"/home/ubuntu/r/link.csv"} << true
                                               << "link";
        QTest::newRow("upload of a folder key") << true << QStringList{"r/"} << QStringList{"/home/ubuntu/r/real.csv"} << true << "";
    }
    void bucket_requests_refused() {
        QFETCH(bool, to_bucket);
        QFETCH(QStringList, keys);
        QFETCH(QStringList, node_paths);
        QFETCH(bool, with_bucket);
        QFETCH(QString, message);
        const QString home = worker_home();
        QVERIFY(!home.isEmpty());
        const auto s3 = bucket();
        QVERIFY(s3);
        QDir(home + "/r").removeRecursively();
        write_file(home + "/r/real.csv", "secret outside\n");
        const QString outside = m_tmp.filePath(QStringLiteral("outside.csv"));
        write_file(outside, "not the worker's\n");
        QVERIFY(QFile::link(outside, home + "/r/link.csv"));
        QVERIFY(m_s3->put({{QStringLiteral("ok/a.csv"), outside}, {QStringLiteral("ok/b.csv"), outside}}).isEmpty());
        const QStringList keys_before = m_s3->keys();

        vantoracore::Response r;
        if (to_bucket) {
            vantoracore::CopyToBucketRequest req;
            if (with_bucket) req.conn_conf = s3;
            req.node_path_list = node_paths;
            req.key_list = keys;
            r = vnt_test::WorkerFixture::client(m_node)->send(req, std::chrono::seconds(60));
        } else {
            vantoracore::CopyFromBucketRequest req;
            if (with_bucket) req.conn_conf = s3;
            req.key_list = keys;
            req.node_path_list = node_paths;
            r = vnt_test::WorkerFixture::client(m_node)->send(req, std::chrono::seconds(60));
        }
        QVERIFY(!r.op_result.success);
        QVERIFY(r.op_result.error_code != vantoracore::OPResultErrorCode::WEBS_ERROR);
        QVERIFY2(r.op_result.msg && r.op_result.msg->contains(message), qPrintable(r.op_result.msg.value_or(QString())));
        QCOMPARE(files_under(home + "/r"), QStringList({"link.csv", "real.csv"}));
        QVERIFY(!QFileInfo::exists(home + "/../x.csv"));
        QCOMPARE(m_s3->keys(), keys_before);
    }

    // ---- downloads -----------------------------------------------------------------------------------------

    // Without a worker to ask, a download throws and writes nothing.
    void download_without_a_worker_throws() {
        const QString dir = fresh(QStringLiteral("download_none"));
        vantoracore::APIManager builtin;
        vantoracore::DownloadArgs args;
        args.node_path_list = {QStringLiteral("/home/ubuntu/a.csv")};
        args.client_dir_path = dir + "/dst";
        args.node_path_to_cut = QStringLiteral("/home/ubuntu");
        QVERIFY_THROWS_EXCEPTION(CoreError, builtin.download_files(args));
        args.webs_client = std::make_shared<vantoracore::WebsClient>(named_node(QStringLiteral("w"), QStringLiteral("i-w")));
        QVERIFY_THROWS_EXCEPTION(CoreError, builtin.download_files(args));
        QVERIFY(files_under(dir + "/dst").isEmpty());
    }
};

VNT_TEST_MAIN(TestCoreTransfer)
#include "test_core_transfer.moc"
