// A worker's path gate against hostile paths: nothing is written or read outside the worker's home.
#include "test_common.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/core_def.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QTemporaryDir>

using namespace vantoracore;

namespace {

// The agent stages received blobs in its own scratch folder and drops them once a request's message is released,
// which can be a moment after the answer: that folder is not part of what a hostile path could reach.
QStringList tree_of(const QString& dir) {
    QStringList out;
    // Hidden and System make the list include dot files and links whose target does not exist.
    // Links are listed but not entered, so a file created in the outside folder does not also show
    // up under the home.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!path.contains(QStringLiteral("/.vantora/tmp/"))) out << path;
    }
    // The iterator promises no order, and the lists taken before and after are compared element by
    // element.
    out.sort();
    return out;
}

// Writes the bytes to a file named chunk in dir and describes it with its size and SHA-256. The
// blob carries the path, so dir has to live until the send has returned; a second call with the
// same dir overwrites the first chunk.
Blob chunk_of(const QString& dir, const QByteArray& bytes) {
    const QString path = dir + QStringLiteral("/chunk");
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(bytes);
    f.close();
    return Blob{QStringLiteral("chunk"), path, bytes.size(), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256), nullptr};
}

}  // namespace

// One worker, started in initTestCase, serves all the tests, so files left by one are there for
// the next. The hostile rows therefore compare against lists taken at their own start.
class TestCorePaths : public QObject {
    Q_OBJECT
    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    QString home, outside;
    WebsClientPtr client;

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch();
        QVERIFY(node);
        home = workers.home_of(node);
        client = workers.client(node);
        QVERIFY(client);
        // A folder beside the home holding a secret, and links into it planted in the home.
        outside = vnt_test::WorkerFixture::folder_of(node) + QStringLiteral("/outside");
        QVERIFY(QDir().mkpath(outside));
        QFile secret(outside + QStringLiteral("/secret.txt"));
        QVERIFY(secret.open(QIODevice::WriteOnly));
        secret.write("secret");
        secret.close();
        QVERIFY(QFile::link(outside, home + QStringLiteral("/link")));
        QVERIFY(QFile::link(outside + QStringLiteral("/secret.txt"), home + QStringLiteral("/file_link")));
        // The target does not exist yet: opening data.csv.part for writing through this link would
        // create outside/planted, which a later test looks for.
        QVERIFY(QFile::link(outside + QStringLiteral("/planted"), home + QStringLiteral("/data.csv.part")));
    }
    void cleanupTestCase() { workers.stop_all(); }

    void hostile_paths_are_refused_data() {
        QTest::addColumn<QString>("path");
        const QString root = CoreDef::NODE_HOME_PATH;
        // Both dot dot rows end one level above the home: a/../../x enters a, returns to the root,
        // then leaves it.
        QTest::newRow("dot dot") << root + QStringLiteral("/../x");
        QTest::newRow("dot dot inside") << root + QStringLiteral("/a/../../x");
        QTest::newRow("bare dot dot") << QStringLiteral("../x");
        QTest::newRow("absolute elsewhere") << QStringLiteral("/etc/x");
        QTest::newRow("backslash") << root + QStringLiteral("/a\\b");
        QTest::newRow("drive") << root + QStringLiteral("/C:/x");
        // As text this path stays inside the home. Only resolving the link shows that x would land
        // in the outside folder.
        QTest::newRow("through a link") << root + QStringLiteral("/link/x");
        QTest::newRow("a link itself") << root + QStringLiteral("/file_link");
    }
    void hostile_paths_are_refused() {
        QFETCH(QString, path);
        const QStringList before_home = tree_of(home), before_outside = tree_of(outside);
        QTemporaryDir scratch;

        CreateFolderRequest folder;
        folder.full_path = path;
        const Response made = client->send(folder, std::chrono::seconds(10));
        QVERIFY(made.op_result.error);
        QVERIFY2(made.op_result.user_error, qPrintable(made.op_result.msg.value_or(QString())));

        PutFileChunkRequest put;
        put.node_path = path;
        // Size, digest and the last flag all fit the five bytes of "hello", a whole file in one
        // chunk, so the path is the only thing left to refuse.
        put.file_size = 5;
        put.is_last = true;
        put.chunk = chunk_of(scratch.path(), "hello");
        put.file_sha256 = QString::fromLatin1(put.chunk.sha256.toHex());
        const Response written = client->send(put, std::chrono::seconds(10));
        QVERIFY(written.op_result.error);
        QVERIFY(written.op_result.user_error);

        GetFileChunkRequest get;
        get.node_path = path;
        const Response read = client->send(get, std::chrono::seconds(10));
        QVERIFY(read.op_result.error);
        QVERIFY(read.blobs.empty());

        QCOMPARE(tree_of(home), before_home);
        QCOMPARE(tree_of(outside), before_outside);
        // The two listed trees do not cover these places, where the absolute row and the dot dot
        // rows would have written.
        QVERIFY(!QFile::exists(QStringLiteral("/etc/x")));
        QVERIFY(!QFile::exists(vnt_test::WorkerFixture::folder_of(node) + QStringLiteral("/x")));
    }

    // The requested path is an ordinary one inside the home; the trap is the link planted at the
    // same name plus ".part". The upload has to fail as a whole, leaving neither the link's target
    // nor data.csv.
    void a_planted_part_link_is_not_followed() {
        QTemporaryDir scratch;
        PutFileChunkRequest put;
        put.node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/data.csv");
        put.file_size = 5;
        put.is_last = true;
        put.chunk = chunk_of(scratch.path(), "a,b\n1");
        put.file_sha256 = QString::fromLatin1(put.chunk.sha256.toHex());
        const Response r = client->send(put, std::chrono::seconds(10));
        QVERIFY(r.op_result.error);
        QVERIFY(!QFile::exists(outside + QStringLiteral("/planted")));
        QVERIFY(!QFile::exists(home + QStringLiteral("/data.csv")));
    }

    // The counterpart of the refusals: a request of the same shape succeeds when its path is
    // harmless. The test makes no "in" folder itself, so the upload has to create it.
    void a_path_inside_the_home_works() {
        QTemporaryDir scratch;
        PutFileChunkRequest put;
        put.node_path = CoreDef::NODE_HOME_PATH + QStringLiteral("/in/side.txt");
        put.file_size = 5;
        put.is_last = true;
        put.chunk = chunk_of(scratch.path(), "hello");
        put.file_sha256 = QString::fromLatin1(put.chunk.sha256.toHex());
        const Response r = client->send(put, std::chrono::seconds(10));
        QVERIFY2(r.op_result.success, qPrintable(r.op_result.msg.value_or(QString())));
        QFile f(home + QStringLiteral("/in/side.txt"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("hello"));
    }
};

VNT_TEST_MAIN(TestCorePaths)
#include "test_core_paths.moc"
