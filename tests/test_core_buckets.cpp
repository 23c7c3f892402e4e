// S3 buckets through boto3 against a real S3 server (s3rver) started by the suite: paged listings, reads of
// downloaded objects, errors in our words, keys gated as paths, deletes, folders and previews.
#include "core_error_of.h"
#include "test_common.h"

#include "frame_dump.h"
#include "s3_fixture.h"
#include "special_files.h"

#include "sources/local_reader.h"
#include "sources/s3_client.h"
#include "sources/worker_sources.h"
#include "vantoracore/engine.h"
#include "vantoracore/init.h"
#include "vantoracore/sql.h"
#include "vantoracore/utils.h"

#include <QDir>
#include <QProcess>
#include <numeric>
#include <QSet>
#include <QTemporaryDir>
#include <functional>
#include <memory>

using namespace vantoracore;

namespace {

using vnt_test::error_of;

// Together with the 12 folders this makes 1512 entries under many/, more than one page of 1000 and
// less than two, so the paging test must follow a token exactly once.
constexpr int kManyKeys = 1500;
constexpr int kManyFolders = 12;

// A file that cannot be opened gives the same empty array as an empty file, so callers that care
// also check size or existence.
QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A short write counts as failure. The QFile closes on return, which flushes it, so the data can
// be read by path straight afterwards.
bool write_bytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Used for every local read that serves as an expected value, so both sides of a comparison are
// read with the same settings.
SamplingSettings every_row() {
    SamplingSettings s;
    s.sampling_technique = QStringLiteral("All");
    return s;
}

}  // namespace

// Tests of the S3 client and the worker's source calls against one bucket that initTestCase fills
// once. Qt Test runs the slots in declaration order and each shares that bucket, so a test that
// writes uses keys of its own (up/, del/, big/, stop/, made/) and must leave the data/ objects
// alone: later tests read them, and the delete tests check that data/sales.csv is still there. A
// slot ending in _data supplies the rows for the slot of the same name without it.
class TestCoreBuckets : public QObject {
    Q_OBJECT

    std::unique_ptr<vnt_test::S3Fixture> m_s3;
    // Started once for the whole run; a test calls mark() and then since_mark() to look at its own
    // stretch of the log only.
    vnt_test::LogCapture m_log;
    // Holds the local originals of the uploaded objects. It must live as long as the test object,
    // since tests compare downloads and previews with these files.
    QTemporaryDir m_tmp;
    // Set in initTestCase, which runs before the _data slots that put these paths in their rows.
    QString m_parquet, m_big_csv;

private Q_SLOTS:
    // A check that fails here keeps all the tests from running, so they may rely on the bucket
    // being filled.
    void initTestCase() {
        vantoracore::testing::reset(QDir::homePath() + QStringLiteral("/.vantora"));
        m_log.start(QDir::homePath() + QStringLiteral("/buckets.log"));
        m_s3 = std::make_unique<vnt_test::S3Fixture>();
        QVERIFY2(m_s3->error().isEmpty(), qPrintable(m_s3->error()));
        QVERIFY(m_tmp.isValid());

        // A Parquet file of mixed types, written by the engine.
        m_parquet = m_tmp.filePath(QStringLiteral("sales.parquet"));
        {
            // The inner block ends the lease before the file is uploaded. The 2500 rows exceed the
            // 1000 a preview shows, so the same file also tests that limit. Row 2, for instance,
            // is id 2, price 3.0, name 'item 2', even true, at 02:00.
            ConnLease lease = engine_glbl().connect();
            lease.execute({QStringLiteral("COPY (SELECT i AS id, i * 1.5 AS price, 'item ' || i AS name, i % 2 = 0 AS even, "
                                          "TIMESTAMP '2024-01-01 00:00:00' + INTERVAL (i) HOUR AS at "
                                          "FROM range(0, 2500) t(i)) TO %1 (FORMAT parquet)")
                               .arg(sql::literal(m_parquet)),
                           {}});
        }
        // A text table over the 2 MiB a preview reads of a head.
        m_big_csv = m_tmp.filePath(QStringLiteral("big.csv"));
        {
            // The size is tested before each append, so the text ends at or just past 3 MiB, on a
            // whole line. Each line ends in a newline, which lets a later test get the row count
            // as newlines minus one for the header.
            QByteArray big = "n,label\n";
            for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += QByteArray::number(i) + ",row number " + QByteArray::number(i) + '\n';
            QVERIFY(write_bytes(m_big_csv, big));
        }
        const QString header_only = m_tmp.filePath(QStringLiteral("header_only.csv"));
        QVERIFY(write_bytes(header_only, "a,b,c\n"));

        // Each pair is an object key and the local file to upload. The keys appended below pass an
        // empty path, as only their names matter.
        QList<QPair<QString, QString>> objects = {
            {QStringLiteral("data/sales.csv"), vnt_test::fixture(QStringLiteral("src_basic.csv"))},
            {QStringLiteral("data/sales.parquet"), m_parquet},
            {QStringLiteral("data/big.csv"), m_big_csv},
            {QStringLiteral("data/header_only.csv"), header_only},
        };
        // Zero padding to four digits (7 becomes many/k0007) makes the byte order of a listing
        // equal the numeric order, which the first and last checks of the paging test need.
        for (int i = 0; i < kManyKeys; ++i) objects.append({QStringLiteral("many/k%1").arg(i, 4, 10, QLatin1Char('0')), QString()});
        // Only an object inside each folder is stored, with no marker such as many/sub07/, so the
        // listing has to derive these folders from the keys below them.
        for (int i = 0; i < kManyFolders; ++i) objects.append({QStringLiteral("many/sub%1/x").arg(i, 2, 10, QLatin1Char('0')), QString()});
        // An empty string means success; otherwise the text says what failed and becomes the
        // test's message.
        const QString put = m_s3->put(objects);
        QVERIFY2(put.isEmpty(), qPrintable(put));
    }

    // Releases the fixture at the end of the run instead of leaving it to the destruction of the
    // test object.
    void cleanupTestCase() { m_s3.reset(); }

    // Every key of a folder exactly once over pages of at most 1000, sub folders as folder records.
    void paged_listing_over_many_keys() {
        const S3ConnConf conn = m_s3->conn();
        QStringList files, folders;
        // No token asks for the first page. Each page's next_token goes into the next call, and a
        // page without one is the last.
        std::optional<QString> token;
        int pages = 0;
        do {
            const worker_sources::Listing page = worker_sources::list(&conn, QStringLiteral("many/"), 1000, token);
            QVERIFY(page.meta_list.size() <= 1000);
            // Records carry no trailing slash: the folder of many/sub00/x has prefix "many", name
            // "sub00" and key "many/sub00". Only is_folder tells it from an object.
            for (const ObjectStorageMeta& m : page.meta_list) {
                QCOMPARE(m.prefix, QStringLiteral("many"));
                QCOMPARE(m.key, QStringLiteral("many/") + m.name);
                (m.is_folder ? folders : files) << m.key;
                // A folder derived from key prefixes has no object behind it, hence no
                // modification time to check.
                if (!m.is_folder) QVERIFY(m.last_modified.isValid());
            }
            // The limit of 10 pages in the loop condition turns a token that never runs out into a
            // failed page count instead of an endless loop.
            token = page.next_token;
            ++pages;
        } while (token && pages < 10);
        // 1512 entries at 1000 a page give one full page and one of 512; folders count towards the
        // page size like objects.
        QCOMPARE(pages, 2);
        QCOMPARE(files.size(), kManyKeys);
        // The list has 1500 entries and so has the set, so no key came twice, not even around the
        // page boundary.
        QCOMPARE(QSet<QString>(files.begin(), files.end()).size(), kManyKeys);
        // Keys were appended as they arrived, so first and last also show that the pages follow
        // each other in key order.
        QCOMPARE(files.first(), QStringLiteral("many/k0000"));
        QCOMPARE(files.last(), QStringLiteral("many/k1499"));
        QCOMPARE(folders.size(), kManyFolders);
        QCOMPARE(folders.first(), QStringLiteral("many/sub00"));

        // The bucket's root: the top folders only.
        const worker_sources::Listing root = worker_sources::list(&conn, QString(), 1000, std::nullopt);
        // The slash is put back on folder keys here, so an object that happened to be called
        // "data" could not pass for the folder.
        QStringList top;
        for (const ObjectStorageMeta& m : root.meta_list) top << m.key + (m.is_folder ? QStringLiteral("/") : QString());
        QVERIFY2(top.contains(QStringLiteral("data/")) && top.contains(QStringLiteral("many/")), qPrintable(top.join(u' ')));
        // The 1500 keys below many/ collapse into a single folder record at the root, so
        // everything fits on one page.
        QVERIFY(!root.next_token);
    }

    void objects_read_like_local_files_data() {
        // The second column is the file the object was uploaded from, which is the expected
        // content.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("local");
        QTest::newRow("csv") << "data/sales.csv" << vnt_test::fixture(QStringLiteral("src_basic.csv"));
        QTest::newRow("parquet") << "data/sales.parquet" << m_parquet;
    }

    // Downloaded, then read by the local reader: the same frame as the same file read locally.
    void objects_read_like_local_files() {
        QFETCH(QString, key);
        QFETCH(QString, local);
        const S3ConnConf conn = m_s3->conn();
        const s3::ObjectInfo head = s3::head_object(conn, key);
        QCOMPARE(head.size, QFileInfo(local).size());
        QVERIFY(head.last_modified.has_value());

        QTemporaryDir dir;
        // The copy keeps the suffix of the original, so both reads get a path with the same file
        // type.
        const QString copy = dir.filePath(QStringLiteral("copy.") + QFileInfo(local).suffix());
        s3::download_object(conn, key, copy);
        QVERIFY(!QFile::exists(copy + QStringLiteral(".part")));
        // Hidden and System widen the listing to dot files and nodes that are not regular files,
        // so a leftover under any name would show.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{QFileInfo(copy).fileName()});  // nothing staged is left
        QCOMPARE(file_bytes(copy), file_bytes(local));
        const QString theirs = vnt_test::dump(detail::read_local_file(copy, nullptr, every_row(), QString()).df);
        const QString ours = vnt_test::dump(detail::read_local_file(local, nullptr, every_row(), QString()).df);
        QCOMPARE(theirs, ours);
        // Two empty dumps would also be equal; asking for at least three lines shows that real
        // rows were compared.
        QVERIFY(theirs.count(u'\n') >= 3);
    }

    // An upload comes back byte for byte; a missing object is named, and no partial file stays.
    void upload_and_missing_object() {
        const S3ConnConf conn = m_s3->conn();
        QTemporaryDir dir;
        // The space in the key has to survive the encoding of the request in both directions, and
        // the 3 MiB body makes the transfer more than a trivial one.
        s3::upload_object(conn, m_big_csv, QStringLiteral("up/big copy.csv"));
        const QString back = dir.filePath(QStringLiteral("back.csv"));
        s3::download_object(conn, QStringLiteral("up/big copy.csv"), back);
        QCOMPARE(file_bytes(back), file_bytes(m_big_csv));

        const QString missing = dir.filePath(QStringLiteral("missing.csv"));
        const auto e = error_of([&] { s3::download_object(conn, QStringLiteral("data/nothing.csv"), missing); });
        QVERIFY(e);
        QCOMPARE(e->kind(), ErrorKind::FileNotFoundError);
        QCOMPARE(e->message(), QStringLiteral("Object data/nothing.csv not found in bucket vnt-test"));
        QVERIFY(!QFile::exists(missing));
        QVERIFY(!QFile::exists(missing + QStringLiteral(".part")));
        // The earlier download is the only entry left, so the failed one added nothing under any
        // name.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList{QFileInfo(back).fileName()});
    }

    // A stopped download leaves neither the file nor its part behind.
    void interrupted_download_leaves_nothing() {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("big.csv"));
        int polls = 0;
        const auto e = error_of([&] {
            // The callback answers true from its very first call, so the download must stop at the
            // first poll. The check of polls below shows that it was asked at all.
            s3::download_object(m_s3->conn(), QStringLiteral("data/big.csv"), target, [&] { return ++polls > 0; });
        });
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("Operation interrupted"));
        QVERIFY(polls >= 1);
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(target + QStringLiteral(".part")));
        QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    }

    // A pipe, a socket, a device or a link at the local path: the download is refused in words before it starts, and
    // the node is left as it was with nothing staged beside it (a rename would replace it).
    void download_never_replaces_what_is_not_a_file_data() {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : vnt_test::special_file_kinds()) QTest::newRow(qPrintable(kind)) << kind;
    }
    void download_never_replaces_what_is_not_a_file() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("sales.csv"));
        // Returns an empty string when the node was made, else the reason it could not be, in
        // which case the row is skipped rather than failed.
        const QString why = vnt_test::make_special_file(kind, target);
        if (!why.isEmpty()) QSKIP(qPrintable(why));
        // Taken after the node exists and before the download, so the node itself is in the list
        // and anything new beside it breaks the comparison at the end.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        const auto e = error_of([&] { s3::download_object(m_s3->conn(), QStringLiteral("data/sales.csv"), target); });
        QVERIFY(e);
        QCOMPARE(e->message(), vnt_test::refusal_of_special(kind, target));
        QVERIFY(vnt_test::special_file_unchanged(kind, target));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), before);
    }

    // Each row names one call; missing_bucket maps the name to it, and a name it does not know
    // falls through to create_folder.
    void missing_bucket_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("list") << "list";
        QTest::newRow("head") << "head";
        QTest::newRow("download") << "download";
        QTest::newRow("preview") << "preview";
        QTest::newRow("create folder") << "folder";
    }

    // All five calls must give the same message and kind. Head is the hard case: an answer to a
    // HEAD request has no body, so there is no S3 error document to tell a missing bucket from a
    // missing object.
    void missing_bucket() {
        QFETCH(QString, call);
        // The key list is what preview reads; the other calls take their key as an argument. Only
        // the bucket name is changed, so endpoint and credentials still work.
        S3ConnConf conn = m_s3->conn({QStringLiteral("data/sales.csv")});
        conn.s3_bucket = QStringLiteral("no-such-bucket");
        QTemporaryDir dir;
        const auto e = error_of([&] {
            if (call == QLatin1String("list")) worker_sources::list(&conn, QString(), 100, std::nullopt);
            else if (call == QLatin1String("head")) s3::head_object(conn, QStringLiteral("data/sales.csv"));
            else if (call == QLatin1String("download")) s3::download_object(conn, QStringLiteral("data/sales.csv"), dir.filePath(QStringLiteral("x.csv")));
            else if (call == QLatin1String("preview")) worker_sources::preview(conn);
            else worker_sources::create_folder(&conn, QStringLiteral("new"));
        });
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("Bucket no-such-bucket not found"));
        QCOMPARE(e->kind(), ErrorKind::FileNotFoundError);
    }

    // A refused key id: the provider's reason in our words; the secret in no text, detail or log line.
    void wrong_credentials() {
        // Distinctive texts, so a search through messages and log lines cannot hit them by chance.
        const QString secret = QStringLiteral("Wr0ng-S3cret-Key-99182734");
        const QString token = QStringLiteral("Sess10n-T0ken-55120933");
        S3ConnConf conn = m_s3->conn({QStringLiteral("data/sales.csv")});
        conn.aws_access_key_id = QStringLiteral("VNTWRONGKEYID");
        conn.aws_secret_access_key = secret;
        conn.aws_session_token = token;
        // Set just before the calls, so the log text checked below covers both of them and nothing
        // earlier.
        m_log.mark();
        for (const auto& call : std::vector<std::function<void()>>{
                 [&] { worker_sources::list(&conn, QStringLiteral("data"), 100, std::nullopt); },
                 [&] { worker_sources::preview(conn); }}) {
            const auto e = error_of(call);
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::PermissionError);
            QCOMPARE(e->message(), QStringLiteral("Bucket vnt-test refused the request: The AWS Access Key Id you provided does "
                                                  "not exist in our records."));
            // The provider's error code belongs in the details, while the message carries only its
            // sentence.
            QVERIFY(e->details().contains(QStringLiteral("InvalidAccessKeyId")));
            const QString texts = QString::fromUtf8(e->what()) + e->details();
            QVERIFY(!texts.contains(secret));
            QVERIFY(!texts.contains(token));
        }
        const QString logged = m_log.since_mark();
        // Shows that the failure was logged and captured; without it the two checks below would
        // also pass on an empty log.
        QVERIFY(logged.contains(QStringLiteral("refused the request")));
        QVERIFY(!logged.contains(secret));
        QVERIFY(!logged.contains(token));
    }

    // Each row pairs a key with the exact reason that ends the message, for example "Refused key
    // data//x: empty component".
    void keys_gated_like_paths_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("reason");
        QTest::newRow("parent") << "../x" << "relative component";
        QTest::newRow("parent inside") << "data/../../x" << "relative component";
        QTest::newRow("dot") << "data/./x" << "relative component";
        QTest::newRow("absolute") << "/etc/passwd" << "leading /";
        QTest::newRow("empty component") << "data//x" << "empty component";
        QTest::newRow("backslash") << "data\\x" << "backslash";
        QTest::newRow("drive") << "C:/x" << "drive name";
    }

    // Refused before any request: nothing is read, written or deleted.
    void keys_gated_like_paths() {
        QFETCH(QString, key);
        QFETCH(QString, reason);
        // Preview takes its key from the connection, so the bad key is put there as well as passed
        // to the other calls.
        const S3ConnConf conn = m_s3->conn({key});
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("t.csv"));
        // Every call that takes a key is tried, with the delete in its widest form, sub keys
        // included.
        const std::vector<std::function<void()>> calls = {
            [&] { s3::head_object(conn, key); },
            [&] { s3::download_object(conn, key, target); },
            [&] { s3::upload_object(conn, m_big_csv, key); },
            [&] { worker_sources::preview(conn); },
            [&] { worker_sources::create_folder(&conn, key); },
            [&] { worker_sources::delete_keys(&conn, {key}, true); },
        };
        for (const auto& call : calls) {
            const auto e = error_of(call);
            QVERIFY(e);
            QCOMPARE(e->kind(), ErrorKind::ValueError);
            QCOMPARE(e->message(), QStringLiteral("Refused key %1: %2").arg(key, reason));
        }
        QVERIFY(!QFile::exists(target));
        // "x" and "etc/passwd" are what "../x" and "/etc/passwd" would become if they were cleaned
        // up instead of refused, so neither may exist.
        const QStringList keys = m_s3->keys();
        QVERIFY(keys.contains(QStringLiteral("data/sales.csv")));
        QVERIFY(!keys.contains(QStringLiteral("x")) && !keys.contains(QStringLiteral("etc/passwd")));
    }

    // A folder alone loses its marker and keeps its contents; with sub keys everything under it goes.
    void delete_with_sub_keys() {
        // del/sub/ is the folder's marker object. del/subway.txt starts with the same text as the
        // folder but lies outside it, so it catches a delete that matches "del/sub" without the
        // slash.
        const S3ConnConf conn = m_s3->conn();
        const QString put = m_s3->put({{QStringLiteral("del/a.txt"), QString()},
                                       {QStringLiteral("del/sub/"), QString()},
                                       {QStringLiteral("del/sub/b.txt"), QString()},
                                       {QStringLiteral("del/sub/deeper/c.txt"), QString()},
                                       {QStringLiteral("del/subway.txt"), QString()}});
        QVERIFY2(put.isEmpty(), qPrintable(put));
        // Reads the bucket anew on each call, so every comparison below sees the state after the
        // delete just made.
        auto under_del = [&] {
            QStringList out;
            for (const QString& k : m_s3->keys())
                if (k.startsWith(QLatin1String("del/"))) out << k;
            return out;
        };
        // Given without a slash, the key still reaches the marker del/sub/. Five keys become four,
        // and both objects below the folder stay.
        worker_sources::delete_keys(&conn, {QStringLiteral("del/sub")}, false);
        QCOMPARE(under_del(), (QStringList{QStringLiteral("del/a.txt"), QStringLiteral("del/sub/b.txt"),
                                           QStringLiteral("del/sub/deeper/c.txt"), QStringLiteral("del/subway.txt")}));
        worker_sources::delete_keys(&conn, {QStringLiteral("del/sub")}, true);
        QCOMPARE(under_del(), (QStringList{QStringLiteral("del/a.txt"), QStringLiteral("del/subway.txt")}));
        worker_sources::delete_keys(&conn, {QStringLiteral("del/a.txt")}, false);
        QCOMPARE(under_del(), QStringList{QStringLiteral("del/subway.txt")});

        // "/" names no folder but the whole bucket. It is refused with PermissionError, unlike a
        // malformed key, which gives ValueError.
        const auto whole = error_of([&] { worker_sources::delete_keys(&conn, {QStringLiteral("/")}, true); });
        QVERIFY(whole);
        QCOMPARE(whole->kind(), ErrorKind::PermissionError);
        QVERIFY(m_s3->keys().contains(QStringLiteral("data/sales.csv")));
    }

    // A folder of 10 000 keys goes in steps of 1 000 keys (one DeleteObjects call each), as the worker runs them for
    // the application, and every key is gone at the end.
    void a_folder_of_10000_keys_is_deleted_in_steps() {
        const S3ConnConf conn = m_s3->conn();
        QCOMPARE(m_s3->put_many(QStringLiteral("big/k"), 10000), QString());
        // The marker big/ brings the total to 10001 keys, so at least 11 steps are needed.
        // bigger.txt shares the letters but not the slash and must survive.
        QCOMPARE(m_s3->put({{QStringLiteral("big/"), QString()}, {QStringLiteral("bigger.txt"), QString()}}), QString());
        QList<qint64> steps;
        // The starting value has more set only to enter the loop; from then on each step's own
        // result decides whether another follows.
        for (worker_sources::DeleteStep step{0, true}; step.more;) {
            step = worker_sources::delete_folder_step(conn, QStringLiteral("big/"), 1000);
            steps << step.deleted;
            // A failed QVERIFY returns from the test, so this also ends a delete that keeps
            // reporting more. The gap between 11 and 30 leaves room for short steps.
            QVERIFY(steps.size() <= 30);
        }
        // At most 1 000 keys a step; a loaded s3rver may list a key again while its delete is under way.
        QVERIFY(std::accumulate(steps.begin(), steps.end(), qint64(0)) >= qint64(10001));
        for (const qint64 step : steps) QVERIFY2(step <= 1000, qPrintable(QString::number(step)));
        const QStringList left = m_s3->keys();
        QVERIFY(std::none_of(left.begin(), left.end(), [](const QString& k) { return k.startsWith(QLatin1String("big/")); }));
        QVERIFY(left.contains(QStringLiteral("bigger.txt")));
        QVERIFY(left.contains(QStringLiteral("data/sales.csv")));
    }

    // The core's own folder delete reports each step and stops between steps when asked.
    void a_folder_delete_reports_progress_and_stops_when_cancelled() {
        // 2500 keys need at least three steps of 1000, so a stop after the first leaves work for
        // the second half of the test.
        const S3ConnConf conn = m_s3->conn();
        QCOMPARE(m_s3->put_many(QStringLiteral("stop/k"), 2500), QString());
        QList<qint64> seen;
        bool stopped = false;
        try {
            // The stop callback turns true once a step has been reported. Exactly one entry in
            // seen therefore means it is asked before the next step begins.
            s3::delete_objects(conn, {QStringLiteral("stop")}, true, [&] { return !seen.isEmpty(); },
                               [&](qint64 so_far) { seen << so_far; });
        } catch (const InterruptedError&) {
            stopped = true;
        }
        QVERIFY(stopped);
        QCOMPARE(seen.size(), 1);
        QVERIFY(seen[0] > 0 && seen[0] <= 1000);
        auto under = [&](const QString& prefix) {
            const QStringList all = m_s3->keys();
            return std::count_if(all.begin(), all.end(), [&](const QString& k) { return k.startsWith(prefix); });
        };
        // With 1000 reported, at least 1500 must remain. The check is a lower bound, so a key
        // counted twice does not fail it.
        QVERIFY(under(QStringLiteral("stop/")) >= 2500 - seen[0]);
        // Run to its end, the rest goes, with the count after each step.
        seen.clear();
        // The empty callback means no cancelling. The reported numbers are running totals: a step
        // is at most 1000 keys, yet the last value must reach 1500.
        s3::delete_objects(conn, {QStringLiteral("stop")}, true, {}, [&](qint64 so_far) { seen << so_far; });
        QVERIFY(seen.size() >= 2);
        QVERIFY(seen.last() >= 1500);
        QCOMPARE(under(QStringLiteral("stop/")), 0);
    }

    // A store whose listing is not S3's XML: an error in the application's words, never an internal one.
    void a_malformed_listing_is_a_clear_error_data() {
        // Three ways to be wrong: XML that breaks off, text that is not XML, and well-formed XML
        // whose entry lacks the Key a listing needs.
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("cut XML") << QByteArray("<?xml version=\"1.0\"?><ListBucketResult><Contents><Key>a.csv");
        QTest::newRow("not XML") << QByteArray("{\"this\": \"is json\"}");
        QTest::newRow("an entry without a key")
            << QByteArray("<?xml version=\"1.0\"?><ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
                          "<Name>vnt-test</Name><IsTruncated>false</IsTruncated><Contents><Size>3</Size></Contents>"
                          "</ListBucketResult>");
    }
    void a_malformed_listing_is_a_clear_error() {
        QFETCH(QByteArray, body);
        QTemporaryDir dir;
        const QString body_path = dir.filePath(QStringLiteral("body"));
        {
            // The block closes the file, and so flushes it, before the server process reads it.
            QFile f(body_path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(body);
        }
        // Answers every request with the same 200 and the body; prints its port once listening.
        static const char* server = R"PY(
import http.server, sys
body = open(sys.argv[1], "rb").read()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_HEAD = do_GET
    def log_message(self, *a):
        pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";
        QProcess p;
        // -I keeps Python apart from the user's environment and site packages. After -c the next
        // argument is sys.argv[1], the body's path. Port 0 in the script lets the system pick a
        // free port.
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromUtf8(server), body_path});
        VNT_VERIFY_WAIT(vnt_test::wait_started(p, vnt_test::ms(30000)));
        // The script prints the port after its socket is listening, and flushes because output to
        // a pipe is buffered; once the line is here, a request can connect.
        QTRY_VERIFY_WITH_TIMEOUT(p.canReadLine(), 30000);
        // toInt gives 0 for text that is not a number, which the next check catches.
        const int port = p.readLine().trimmed().toInt();
        QVERIFY(port > 0);
        S3ConnConf conn = m_s3->conn();
        conn.endpoint_url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const auto e = error_of([&] { worker_sources::list(&conn, QStringLiteral("data"), 100, std::nullopt); });
        // The server never ends by itself, and a failed check returns at once, so it is stopped
        // before the result is looked at.
        p.kill();
        p.waitForFinished(vnt_test::ms(5000));
        QVERIFY(e);
        QVERIFY2(e->kind() != ErrorKind::Internal, qPrintable(e->message()));
        QCOMPARE(e->message(), QStringLiteral("%1 sent an answer for bucket vnt-test that is not a valid S3 listing").arg(conn.endpoint_url));
        QVERIFY(!e->message().contains(QLatin1String("Traceback")) && !e->details().contains(QLatin1String("Traceback")));
    }

    // The stored marker keeps its trailing slash, while the listing gives the key without it and
    // only the last component as the name.
    void create_folder_lists_it() {
        const S3ConnConf conn = m_s3->conn();
        worker_sources::create_folder(&conn, QStringLiteral("made/new folder/"));
        QVERIFY(m_s3->keys().contains(QStringLiteral("made/new folder/")));
        const worker_sources::Listing made = worker_sources::list(&conn, QStringLiteral("made"), 100, std::nullopt);
        QCOMPARE(made.meta_list.size(), size_t(1));
        QCOMPARE(made.meta_list[0].key, QStringLiteral("made/new folder"));
        QCOMPARE(made.meta_list[0].name, QStringLiteral("new folder"));
        QVERIFY(made.meta_list[0].is_folder);
        // Listed inside, the folder's own marker is not an entry.
        QVERIFY(worker_sources::list(&conn, QStringLiteral("made/new folder"), 100, std::nullopt).meta_list.empty());
    }

    // In the rows column, -1 means as many as the local file has, and 1000 is the limit that cuts
    // the 2500 Parquet rows. An empty local path marks the header-only case, whose text is spelled
    // out in the test.
    void preview_of_objects_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("rows");
        QTest::newRow("csv") << "data/sales.csv" << vnt_test::fixture(QStringLiteral("src_basic.csv")) << -1;
        QTest::newRow("parquet") << "data/sales.parquet" << m_parquet << 1000;
        QTest::newRow("header only") << "data/header_only.csv" << QString() << 0;
    }

    // CSV text with its header always, at most 1000 rows, and the counts.
    void preview_of_objects() {
        QFETCH(QString, key);
        QFETCH(QString, local);
        QFETCH(int, rows);
        const worker_sources::Preview p = worker_sources::preview(m_s3->conn({key}));
        if (local.isEmpty()) {
            QCOMPARE(p.csv_str, QStringLiteral("a,b,c\n"));
            QCOMPARE(p.selection_stats.value(QStringLiteral("total_rows")).toInt(), 0);
        } else {
            // The expected text comes from reading the original in full and cutting it afterwards,
            // so for Parquet rows is 1000 while total_rows stays 2500.
            const detail::SourceRead r = detail::read_local_file(local, nullptr, every_row(), QString());
            const DataFrame expected = rows < 0 ? r.df : r.df.head(rows);
            QCOMPARE(p.csv_str, expected.to_csv());
            QCOMPARE(p.selection_stats.value(QStringLiteral("total_rows")).toInteger(), r.total_rows);
            // Replaces the -1 of the CSV row with the real count, so the check after the branches
            // works for every case.
            rows = int(expected.row_count());
        }
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInt(), rows);
        // When the count is exact the flag is absent, not merely false.
        QVERIFY(!p.selection_stats.contains(QStringLiteral("total_rows_is_estimate")));
    }

    // A large text object: only its head is fetched; the row count is an estimate near the truth.
    void preview_of_a_large_object_reads_its_head() {
        const worker_sources::Preview p = worker_sources::preview(m_s3->conn({QStringLiteral("data/big.csv")}));
        // Checks the header and the first data row together, so a lost or doubled header line
        // would show.
        QVERIFY(p.csv_str.startsWith(QStringLiteral("n,label\n0,row number 0\n")));
        QCOMPARE(p.selection_stats.value(QStringLiteral("rows")).toInt(), 1000);
        QCOMPARE(p.selection_stats.value(QStringLiteral("columns")).toInt(), 2);
        QVERIFY(p.selection_stats.value(QStringLiteral("total_rows_is_estimate")).toBool());
        // The true count comes from the local original; one newline belongs to the header.
        const qint64 actual = file_bytes(m_big_csv).count('\n') - 1;
        const qint64 estimate = p.selection_stats.value(QStringLiteral("total_rows")).toInteger();
        // The file has roughly 134 700 rows, so the estimate may be off by about 6 700, or 5
        // percent. Some error is natural: lines grow longer as n gains digits, so the head's
        // average line is shorter than the whole file's.
        QVERIFY2(std::abs(estimate - actual) < actual / 20, qPrintable(QStringLiteral("%1 vs %2").arg(estimate).arg(actual)));
    }
};

VNT_TEST_MAIN(TestCoreBuckets)
#include "test_core_buckets.moc"
