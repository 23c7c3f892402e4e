// Uploads through the notebook page (the tree page's road for a large file: pieces 1, 2, ..., -1 for the last) cut
// short in every way a worker can cut them, against the worker's real notebook server: the hidden part file of an
// upload that will not end goes (when the server stops, at its next start, or once the upload has been silent past
// its bound), while an upload still arriving, a finished one and the user's own files stay as they are.
#include "test_common.h"
#include "file_io.h"
#include "worker_fixture.h"

#include "vantoracore/api_def_node.h"
#include "vantoracore/api_manager.h"
#include "vantoracore/regions.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <thread>

using namespace vantoracore;

namespace {

using vnt_test::read_file;
using vnt_test::write_file;

// The server's silence bound for an upload (vnt_notebook.py's UPLOAD_IDLE_S) and how often it looks (UPLOAD_SWEEP_S).
constexpr int kIdleS = 120;
constexpr int kSweepS = 10;

struct HttpAnswer {
    int status = 0;
    QByteArray head, body;
};

HttpAnswer parse_answer(const QByteArray& all) {
    const qsizetype end = all.indexOf("\r\n\r\n");
    if (end < 0) return {};
    return {all.left(end).split(' ').value(1).toInt(), all.left(end), all.mid(end + 4)};
}

// A JSON body sent with `method` on a fresh connection, `seconds` spread evenly over its bytes as a slow link
// sends it (0: at once); the answer read until the server closes.
HttpAnswer send_json(int port, const QByteArray& method, const QByteArray& target, const QByteArray& token,
                     const QByteArray& json, int seconds = 0) {
    QTcpSocket s;
    const QString what = QString::fromLatin1(method + ' ' + target);
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!vnt_test::connected(s, vnt_test::ms(5000), what)) return {};
    s.write(method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nAuthorization: token " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) + "\r\n\r\n");
    s.waitForBytesWritten(vnt_test::ms(5000));
    if (seconds <= 0) {
        s.write(json);
    } else {
        // In steps of a quarter second, each on time whatever the one before took.
        const qsizetype steps = qsizetype(seconds) * 4;
        QElapsedTimer t;
        t.start();
        for (qsizetype i = 0; i < steps; ++i) {
            const qsizetype from = json.size() * i / steps, to = json.size() * (i + 1) / steps;
            s.write(json.mid(from, to - from));
            while (s.bytesToWrite() > 0 && s.waitForBytesWritten(vnt_test::ms(5000))) {
            }
            const qint64 due = 250 * (i + 1);
            if (t.elapsed() < due) std::this_thread::sleep_for(std::chrono::milliseconds(due - t.elapsed()));
        }
    }
    return parse_answer(vnt_test::read_to_close(s, vnt_test::ms(60000), what));
}

// One piece of an upload as the tree page sends it: numbered 1, 2, ..., -1 for the last, Base64.
QByteArray upload_piece(const QByteArray& name, int chunk, const QByteArray& bytes) {
    return "{\"name\": \"" + name + "\", \"path\": \"" + name + "\", \"type\": \"file\", \"format\": \"base64\", \"chunk\": " +
           QByteArray::number(chunk) + ", \"content\": \"" + bytes.toBase64() + "\"}";
}

QByteArray file_bytes(qsizetype size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) out[i] = char(((i + seed) * 2654435761u) >> 13);
    return out;
}

// The notebook servers (Jupyter) running for this home: our program, started in the home.
QList<qint64> notebook_servers(const QString& home) {
    QList<qint64> pids;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool is_pid = false;
        const qint64 pid = entry.toLongLong(&is_pid);
        if (!is_pid) continue;
        if (read_file(QStringLiteral("/proc/%1/cmdline").arg(pid)).contains("vnt_notebook.py") &&
            QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath() == QFileInfo(home).canonicalFilePath() &&
            vnt_test::WorkerFixture::process_alive(pid))
            pids << pid;
    }
    return pids;
}

// The hidden files of a folder, sorted.
QStringList hidden_files(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.erase(std::remove_if(names.begin(), names.end(), [](const QString& n) { return !n.startsWith(u'.'); }), names.end());
    names.sort();
    return names;
}

// The part files an upload of `name` made there: the user's own files named like one are listed by the caller.
QStringList parts_of(const QString& folder, const QString& name, const QStringList& users) {
    QStringList parts;
    for (const QString& n : hidden_files(folder))
        if (n.startsWith(QStringLiteral(".~") + name + u'.') && n.endsWith(QLatin1String(".upload")) && !users.contains(n)) parts << n;
    return parts;
}

}  // namespace

class TestNotebookUploads : public QObject {
    Q_OBJECT

    vnt_test::WorkerFixture workers;
    CloudNodePtr node;
    QString home, folder;

    // The user's own files named like parts (one like a part of the upload cut below), sorted: never touched.
    const QStringList users{QStringLiteral(".~cut.bin.0123abcd.upload"), QStringLiteral(".~x.0123abcd.upload")};

    // A notebook server for the home with `token`, as the agent starts one (the same token again: the one running).
    int notebook(const QByteArray& token, CloudNodePtr on = {}) {
        StartServiceRequest request;
        request.svc_name = QStringLiteral("notebook");
        request.token_required = true;
        request.token = QString::fromLatin1(token);
        const ResponsePtr r = api_manager_glbl().get_response(request, vnt_test::WorkerFixture::client(on ? on : node));
        if (!r || !r->op_result.success) {
            qWarning("the notebook did not start: %s", r ? qPrintable(r->op_result.msg.value_or(QString())) : "no answer");
            return 0;
        }
        return r->body.value(QStringLiteral("remote_port")).toInt();
    }

    // A piece of `name` in the test folder, its answer.
    static HttpAnswer piece(int port, const QByteArray& token, const QByteArray& name, int chunk, const QByteArray& bytes,
                            int seconds = 0) {
        return send_json(port, "PUT", "/api/contents/uploads/" + name, token, upload_piece(name, chunk, bytes), seconds);
    }

    bool worker_running() {
        if (vnt_test::WorkerFixture::process_alive(vnt_test::WorkerFixture::agent_pid(node))) return true;
        return local_process_provider().start(node).success &&
               api_manager_glbl().wait_until_node_to_be_ready({node, std::chrono::seconds(20)});
    }

private Q_SLOTS:
    void initTestCase() {
        workers.init();
        node = workers.launch();
        QVERIFY(node);
        home = workers.home_of(node);
        folder = home + QStringLiteral("/uploads");
    }

    void init() {
        QVERIFY(worker_running());
        QDir(folder).removeRecursively();
        QVERIFY(QDir().mkpath(folder));
        for (const QString& n : users) QVERIFY(write_file(folder + u'/' + n, "the user's own " + n.toUtf8()));
    }

    void cleanupTestCase() { workers.stop_all(); }

    // An upload cut half-way: its part goes (as the server stops, or at the next start when the server could not
    // see its end coming), while a finished upload beside it stays whole and the user's files named like parts stay.
    void a_cut_upload_leaves_no_part_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("at_next_start");  // the part goes only when a server starts again on the home
        QTest::newRow("the server killed outright, then started again") << QStringLiteral("kill") << true;
        // The name the record gives now holds another file: a start judges the file, never its name.
        QTest::newRow("the server killed outright, its part replaced by a file of the user's") << QStringLiteral("replaced") << true;
        QTest::newRow("the server told to end (SIGTERM)") << QStringLiteral("term") << false;
        QTest::newRow("the server interrupted (SIGINT)") << QStringLiteral("int") << false;
        QTest::newRow("the worker stopped through its agent") << QStringLiteral("stop") << false;
        QTest::newRow("the agent killed outright: its server sees it go") << QStringLiteral("agent") << false;
    }
    void a_cut_upload_leaves_no_part() {
        QFETCH(QString, how);
        QFETCH(bool, at_next_start);
        const QByteArray token(32, 'c');
        const int port = notebook(token);
        QVERIFY(port > 0);
        const QList<qint64> servers = notebook_servers(home);
        QCOMPARE(servers.size(), 1);
        const vnt_test::WorkerFixture::Followed server(servers.first());

        const QByteArray done = file_bytes(2 * (1 << 20) + 777, 1), cut = file_bytes(2 * (1 << 20), 2);
        for (const int chunk : {1, 2, -1}) {
            const HttpAnswer a = piece(port, token, "done.bin", chunk, done.mid((chunk == -1 ? 2 : chunk - 1) * (1 << 20), 1 << 20));
            QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        }
        const HttpAnswer a = piece(port, token, "cut.bin", 1, cut.left(1 << 20));
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        QCOMPARE(parts_of(folder, QStringLiteral("cut.bin"), users).size(), 1);

        const QString part = parts_of(folder, QStringLiteral("cut.bin"), users).value(0);
        const bool killed = how == QLatin1String("kill") || how == QLatin1String("replaced");
        if (killed || how == QLatin1String("term") || how == QLatin1String("int")) {
            QVERIFY(server.signal(killed ? SIGKILL : how == QLatin1String("term") ? SIGTERM : SIGINT));
            QVERIFY(server.wait_dead(10000));
            if (how == QLatin1String("replaced"))
                QVERIFY(QFile::remove(folder + u'/' + part) && write_file(folder + u'/' + part, "the user's own file"));
        } else if (how == QLatin1String("stop")) {
            QVERIFY(local_process_provider().stop(node).success);
            QVERIFY(server.wait_dead(10000));
        } else {
            const vnt_test::WorkerFixture::Followed agent(vnt_test::WorkerFixture::agent_pid(node));
            QVERIFY(agent.signal(SIGKILL));
            QVERIFY(agent.wait_dead(10000));
            QVERIFY(server.wait_dead(10000));
        }
        if (at_next_start) {
            // Nothing of the server was left to see it: the part waits for the next server on the home.
            QCOMPARE(parts_of(folder, QStringLiteral("cut.bin"), users), QStringList{part});
            QVERIFY(worker_running());
            QVERIFY(notebook(token) > 0);
        }
        if (how == QLatin1String("replaced")) {
            QCOMPARE(read_file(folder + u'/' + part), QByteArray("the user's own file"));
            QVERIFY(QFile::remove(folder + u'/' + part));
        }
        QCOMPARE(parts_of(folder, QStringLiteral("cut.bin"), users), QStringList());
        QVERIFY(read_file(folder + QStringLiteral("/done.bin")) == done);
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/cut.bin")));
        for (const QString& n : users) QCOMPARE(read_file(folder + u'/' + n), "the user's own " + n.toUtf8());

        // A later start sweeps nothing more, and a new upload of the name ends whole.
        QVERIFY(worker_running());
        const int again = notebook(token);
        QVERIFY(again > 0);
        for (const int chunk : {1, -1}) {
            const HttpAnswer b = piece(again, token, "cut.bin", chunk, cut.mid(chunk == -1 ? 1 << 20 : 0, 1 << 20));
            QVERIFY2(b.status == 200 || b.status == 201, (b.head + b.body).constData());
        }
        QVERIFY(read_file(folder + QStringLiteral("/cut.bin")) == cut);
        QCOMPARE(hidden_files(folder), users);
        // No record is left of any upload: ended ones went with them, and the start took the dead server's.
        QStringList records;
        for (QDirIterator it(home + QStringLiteral("/.vantora/notebook-uploads"), QDir::Files | QDir::Hidden | QDir::System,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            records << it.next();
        QCOMPARE(records, QStringList());
    }

    // Two notebook servers on one home (a second set of settings gets its own): the second's start leaves the
    // first's upload arriving, which then ends whole; its parts are the first's own.
    void an_upload_lives_across_another_servers_start() {
        // A worker of its own: no other server on the home.
        QVERIFY(local_process_provider().stop(node).success);
        QVERIFY(worker_running());
        const QByteArray first_token(32, 'f'), second_token(32, 's');
        const int first = notebook(first_token);
        QVERIFY(first > 0);
        const QByteArray whole = file_bytes(3 * (1 << 20) + 99, 3);
        HttpAnswer a = piece(first, first_token, "big.bin", 1, whole.left(1 << 20));
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        const QStringList part = parts_of(folder, QStringLiteral("big.bin"), users);
        QCOMPARE(part.size(), 1);

        const int second = notebook(second_token);
        QVERIFY(second > 0 && second != first);
        QCOMPARE(notebook_servers(home).size(), 2);
        QCOMPARE(parts_of(folder, QStringLiteral("big.bin"), users), part);
        for (const int chunk : {2, -1}) {
            a = piece(first, first_token, "big.bin", chunk, chunk == -1 ? whole.mid(2 << 20) : whole.mid(1 << 20, 1 << 20));
            QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        }
        QVERIFY(read_file(folder + QStringLiteral("/big.bin")) == whole);
        QCOMPARE(hidden_files(folder), users);
        for (const QString& n : users) QCOMPARE(read_file(folder + u'/' + n), "the user's own " + n.toUtf8());
        // The worker's two servers end with it, the parts of neither left.
        QVERIFY(local_process_provider().stop(node).success);
    }

    // An upload whose pieces stopped coming (a closed tab, a page that gave up): its part goes once it has been
    // silent past the bound, and not before. A piece still arriving on a slow link keeps its upload however long
    // it has been since the piece before: that upload goes on and ends whole.
    void a_silent_upload_goes_after_its_bound() {
        const QByteArray token(32, 'i');
        const int port = notebook(token);
        QVERIFY(port > 0);
        constexpr qsizetype kPiece = 8 << 20;  // the tree page's piece
        const QByteArray slow = file_bytes(2 * kPiece + 4321, 4);
        QElapsedTimer since;  // started before either part can exist: the server's clocks of both are later
        since.start();
        HttpAnswer a = piece(port, token, "gone.bin", 1, QByteArray(1 << 20, 'g'));
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        a = piece(port, token, "slow.bin", 1, slow.left(kPiece));
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        QElapsedTimer since_slow;  // started after its first piece was answered
        since_slow.start();
        QCOMPARE(parts_of(folder, QStringLiteral("gone.bin"), users).size(), 1);

        // Silent for most of the bound: still there (the sweep has looked several times meanwhile).
        QTest::qWait(int(std::max<qint64>(0, (kIdleS - 45) * 1000 - since.elapsed())));
        QVERIFY2(since.elapsed() < (kIdleS - 10) * 1000, "the machine was too slow to look before the bound");
        QCOMPARE(parts_of(folder, QStringLiteral("gone.bin"), users).size(), 1);
        QCOMPARE(parts_of(folder, QStringLiteral("slow.bin"), users).size(), 1);

        // The next piece of the slow upload comes over 45 s and ends past the bound and a sweep after it.
        QTest::qWait(int(std::max<qint64>(0, (kIdleS + kSweepS + 5 - 45) * 1000 - since_slow.elapsed())));
        a = piece(port, token, "slow.bin", 2, slow.mid(kPiece, kPiece), 45);
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        QVERIFY(since_slow.elapsed() > (kIdleS + kSweepS) * 1000);
        a = piece(port, token, "slow.bin", -1, slow.mid(2 * kPiece));
        QVERIFY2(a.status == 200 || a.status == 201, (a.head + a.body).constData());
        QVERIFY(read_file(folder + QStringLiteral("/slow.bin")) == slow);

        // The silent one is gone within a sweep of its bound.
        const qint64 limit = qint64(kIdleS + kSweepS) * 1000 + vnt_test::ms(10000);
        while (!parts_of(folder, QStringLiteral("gone.bin"), users).isEmpty() && since.elapsed() < limit) QTest::qWait(200);
        QVERIFY2(parts_of(folder, QStringLiteral("gone.bin"), users).isEmpty(),
                 qPrintable(QStringLiteral("the part is still there after %1 s").arg(since.elapsed() / 1000)));
        // Its next piece says what became of it.
        a = piece(port, token, "gone.bin", -1, QByteArray(10, 'g'));
        QCOMPARE(a.status, 400);
        QVERIFY2(a.body.contains("Nothing of uploads/gone.bin was saved") && a.body.contains("upload the file again"), a.body.constData());
        QCOMPARE(hidden_files(folder), users);
        for (const QString& n : users) QCOMPARE(read_file(folder + u'/' + n), "the user's own " + n.toUtf8());
    }
};

VNT_TEST_MAIN(TestNotebookUploads)
#include "test_notebook_uploads.moc"
