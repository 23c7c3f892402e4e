#pragma once
#include "test_bounds.h"
// One of the worker's built-in service pages started as its agent starts it (settings on standard input, bound to
// loopback, owned by this process), for a home laid out by the test: the pages that answer where no notebook
// server is installed, and the tracking and workflow pages.
//   vnt_test::StubService nb("notebook", home);  QVERIFY(nb.port > 0);  nb.key  (the header that opens it)
#include "file_io.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QCoreApplication>
#include <unistd.h>

namespace vnt_test {

class StubService {
public:
    StubService(const QString& kind, const QString& home, const QJsonObject& tracking_options = {}) {
        token = QByteArray::number(QRandomGenerator::global()->generate64(), 16) +
                QByteArray::number(QRandomGenerator::global()->generate64(), 16);
        key = "X-Vantora-Token: " + token + "\r\n";
        const QString exe = QFileInfo(QStringLiteral(VNT_WORKER_EXE)).path() + QStringLiteral("/vantora-stubsvc");
        const QString port_file = m_dir.filePath(QStringLiteral("port"));
        m_process.start(exe, {QStringLiteral("--kind"), kind, QStringLiteral("--home"), home, QStringLiteral("--port-file"),
                              port_file, QStringLiteral("--config"), QStringLiteral("-"), QStringLiteral("--log"),
                              m_dir.filePath(QStringLiteral("log")), QStringLiteral("--watch-pid"),
                              QString::number(::getpid())});
        if (const QString words = vnt_test::wait_started(m_process, vnt_test::ms(10000)); !words.isEmpty()) {
            vnt_test::warn_bound(words);
            return;
        }
        m_process.write(QJsonDocument(QJsonObject{{QStringLiteral("token"), QString::fromLatin1(token)},
                                                  {QStringLiteral("tracking_options"), tracking_options}})
                            .toJson(QJsonDocument::Compact));
        m_process.closeWriteChannel();
        vnt_test::wait_for([&] { return (port = read_file(port_file).trimmed().toInt()) > 0 || m_process.state() != QProcess::Running; },
                           vnt_test::ms(30000), QStringLiteral("the %1 stub's port file %2").arg(kind, port_file));
        if (port <= 0 && m_process.state() != QProcess::Running)
            vnt_test::warn_bound(QStringLiteral("the %1 stub ended without a port (exit code %2): %3")
                                     .arg(kind).arg(m_process.exitCode()).arg(QString::fromUtf8(m_process.readAllStandardError().right(2000))));
        pid = m_process.processId();
    }
    ~StubService() {
        m_process.kill();
        m_process.waitForFinished(vnt_test::ms(5000));
    }
    StubService(const StubService&) = delete;
    StubService& operator=(const StubService&) = delete;

    int port = 0;
    qint64 pid = 0;
    QByteArray token, key;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

}  // namespace vnt_test
