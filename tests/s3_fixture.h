#pragma once
#include "test_bounds.h"
// A throw-away S3 server for one suite: s3rver (placed under .deps/s3rver by scripts/install-deps.sh) on
// 127.0.0.1 with a free port, a temporary data folder and one bucket. Stopped by its process id and removed in
// the destructor, also after a failed start. Objects are seeded and listed with boto3 directly, beside the code
// under test.
#include "vantoracore/conn_conf_kinds.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace vnt_test {

class S3Fixture {
public:
    // s3rver knows one account; it checks the key id, not the signature.
    static constexpr const char* kKeyId = "S3RVER";
    static constexpr const char* kSecret = "S3RVER";

    explicit S3Fixture(QString bucket = QStringLiteral("vnt-test")) : m_bucket(std::move(bucket)) { m_error = start(); }
    ~S3Fixture() { stop(); }
    S3Fixture(const S3Fixture&) = delete;
    S3Fixture& operator=(const S3Fixture&) = delete;

    // Empty when the server answers; else why it does not.
    const QString& error() const { return m_error; }
    QString bucket() const { return m_bucket; }
    QString endpoint() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

    // The server's process, for a test that holds it still (SIGSTOP) to catch a request half-way.
    qint64 pid() const { return m_pid; }

    vantoracore::S3ConnConf conn(const QStringList& keys = {}) const {
        vantoracore::S3ConnConf c;
        c.s3_bucket = m_bucket;
        c.aws_region = QStringLiteral("us-east-1");
        c.aws_access_key_id = QString::fromLatin1(kKeyId);
        c.aws_secret_access_key = QString::fromLatin1(kSecret);
        c.endpoint_url = endpoint();
        c.s3_keys = keys;
        return c;
    }

    // Puts objects: key -> local file to upload (empty: an empty object). The first failure's text, else empty.
    QString put(const QList<QPair<QString, QString>>& objects) const {
        QJsonArray list;
        for (const auto& [key, path] : objects) list.append(QJsonObject{{QStringLiteral("key"), key}, {QStringLiteral("path"), path}});
        QString out;
        return boto3(QStringLiteral("put"), list, out);
    }

    // Puts `count` empty objects "<prefix>DDD/NN", a hundred a sub-folder (16 at a time, as many clients would): s3rver
    // reads a key's whole folder when it deletes the key, so one flat folder of thousands would make it crawl. A
    // failure's text, else empty.
    QString put_many(const QString& prefix, int count) const {
        QString out;
        return boto3(QStringLiteral("put_many"), {prefix, count}, out, 900000);
    }

    // Every key of the bucket, sorted; an empty list and a failure text in `error` on failure.
    QStringList keys(QString* error = nullptr) const {
        QString out;
        const QString e = boto3(QStringLiteral("keys"), {}, out);
        if (error) *error = e;
        if (!e.isEmpty()) return {};
        QStringList k;
        for (const QJsonValue& v : QJsonDocument::fromJson(out.toUtf8()).array()) k << v.toString();
        return k;
    }

private:
    static QString s3rver_script() {
        return QDir::cleanPath(QStringLiteral(VNT_FIXTURES_DIR "/../../.deps/s3rver/node_modules/s3rver/bin/s3rver.js"));
    }

    QString boto3(const QString& op, const QJsonArray& items, QString& out, int timeout_ms = 120000) const {
        static const char* script = R"PY(
import json, sys, boto3
from botocore.config import Config
endpoint, bucket, op, path = sys.argv[1:5]
c = boto3.session.Session(aws_access_key_id="S3RVER", aws_secret_access_key="S3RVER", region_name="us-east-1").client(
    "s3", endpoint_url=endpoint, config=Config(signature_version="s3v4", s3={"addressing_style": "path"}))
if op == "check":
    c.head_bucket(Bucket=bucket)
elif op == "put_many":
    import concurrent.futures
    prefix, count = json.load(open(path))
    with concurrent.futures.ThreadPoolExecutor(16) as pool:
        list(pool.map(lambda i: c.put_object(Bucket=bucket, Key="%s%03d/%02d" % (prefix, i // 100, i % 100), Body=b""),
                      range(count)))
elif op == "put":
    for o in json.load(open(path)):
        body = open(o["path"], "rb").read() if o["path"] else b""
        c.put_object(Bucket=bucket, Key=o["key"], Body=body)
else:
    keys = []
    for page in c.get_paginator("list_objects_v2").paginate(Bucket=bucket):
        keys += [o["Key"] for o in page.get("Contents", [])]
    print(json.dumps(sorted(keys)))
)PY";
        QTemporaryDir dir;
        const QString items_path = dir.filePath(QStringLiteral("items.json"));
        {
            QFile f(items_path);
            if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write %1").arg(items_path);
            f.write(QJsonDocument(items).toJson());
        }
        const vnt_test::Run p = vnt_test::run_process(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-I"), QStringLiteral("-c"), QString::fromUtf8(script), endpoint(), m_bucket, op, items_path}, vnt_test::ms(timeout_ms));
        if (p.timed_out) return QStringLiteral("boto3 helper: ") + p.words;
        out = QString::fromUtf8(p.out);
        if (!p.ok())
            return QStringLiteral("boto3 helper failed: %1").arg(p.words.isEmpty() ? QString::fromUtf8(p.err).right(2000) : p.words);
        return {};
    }

    QString start() {
        const QString node = QStringLiteral("/usr/bin/node");
        const QString s3rver = s3rver_script();
        if (!QFileInfo(node).isExecutable()) return QStringLiteral("node not found at /usr/bin/node (package nodejs)");
        if (!QFileInfo::exists(s3rver))
            return QStringLiteral("s3rver not found at %1: run scripts/install-deps.sh").arg(s3rver);
        m_dir = std::make_unique<QTemporaryDir>();
        if (!m_dir->isValid()) return QStringLiteral("no temporary folder for s3rver");
        {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0)) return QStringLiteral("no free port");
            m_port = probe.serverPort();
        }
        m_server = std::make_unique<QProcess>();
        m_server->setProcessChannelMode(QProcess::MergedChannels);
        m_server->setStandardOutputFile(m_dir->filePath(QStringLiteral("s3rver.log")));
        // s3rver's continuation tokens use DES, which OpenSSL 3 keeps in its legacy provider.
        m_server->start(node, {QStringLiteral("--openssl-legacy-provider"), s3rver, QStringLiteral("-d"),
                               m_dir->filePath(QStringLiteral("data")), QStringLiteral("-a"), QStringLiteral("127.0.0.1"),
                               QStringLiteral("-p"), QString::number(m_port), QStringLiteral("--configure-bucket"), m_bucket});
        if (!m_server->waitForStarted(vnt_test::ms(5000))) return QStringLiteral("s3rver did not start: %1").arg(m_server->errorString());
        m_pid = m_server->processId();
        QElapsedTimer t;
        t.start();
        const int bound = vnt_test::within_watchdog(vnt_test::ms(15000));
        while (t.elapsed() < bound) {
            if (m_server->state() == QProcess::NotRunning) return QStringLiteral("s3rver stopped: %1").arg(log_tail());
            QTcpSocket s;
            s.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
            if (s.waitForConnected(200)) {
                s.disconnectFromHost();
                // Listening is not enough: the bucket must answer a SigV4-signed request from boto3.
                QString out;
                const QString e = boto3(QStringLiteral("check"), {}, out);
                return e.isEmpty() ? QString() : QStringLiteral("s3rver does not answer boto3: %1").arg(e);
            }
            QThread::msleep(100);
        }
        return vnt_test::bound_words(vnt_test::command_line(m_server->program(), m_server->arguments()), QStringLiteral("no connection accepted"),
                                     t.elapsed(), bound) +
               QStringLiteral("; its log so far: %1").arg(log_tail());
    }

    QString log_tail() const {
        QFile f(m_dir->filePath(QStringLiteral("s3rver.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(2000) : QString();
    }

    void stop() {
        if (m_server) {
            if (m_server->state() != QProcess::NotRunning && m_pid > 0) {
                ::kill(static_cast<pid_t>(m_pid), SIGTERM);
                if (!m_server->waitForFinished(vnt_test::ms(3000))) {
                    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
                    m_server->waitForFinished(vnt_test::ms(3000));
                }
            }
            m_server.reset();
        }
        m_dir.reset();  // removes the data folder
    }

    QString m_bucket, m_error;
    int m_port = 0;
    qint64 m_pid = 0;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_server;
};

}  // namespace vnt_test
