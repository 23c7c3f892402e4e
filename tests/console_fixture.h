/*
 * Runs a console stub as a child process and gives a test its address, files and lifecycle.
 * start() writes the users file, launches the stub with paths inside one temporary folder, then
 * polls the port file until a port appears; url() and host() are built from that port. Afterwards
 * the test and the stub share only files: reset_code() reads the state file and requests() the
 * log, both afresh on each call.
 */
#pragma once
#include "test_bounds.h"
// A cluster console stub (`vantora-stubsvc --kind console`) on loopback with one user, ended with the fixture.
#include "vantoracore/cloud.h"
#include "vantoracore/k8s.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <csignal>

inline const QString kPassword = QStringLiteral("first-Secret1");

class ConsoleFixture {
public:
    // `workers`: the console also runs workers (real agents of this build) in a folder of its own.
    bool start(bool workers = false) {
        if (!m_dir.isValid()) return false;
        users = m_dir.filePath(QStringLiteral("users.json"));
        state = m_dir.filePath(QStringLiteral("state.json"));
        log = m_dir.filePath(QStringLiteral("requests.log"));
        const QString port_file = m_dir.filePath(QStringLiteral("port"));
        QFile f(users);
        if (!f.open(QIODevice::WriteOnly)) return false;
        f.write(QJsonDocument(QJsonObject{{"users", QJsonArray{QJsonObject{{"username", "ada@x.org"}, {"password", kPassword}}}}}).toJson());
        // Closing flushes the buffered JSON, so the stub started below finds the whole users file.
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QStringList argv{"--kind", "console", "--home", m_dir.path(), "--port-file", port_file, "--users", users, "--state", state,
                         "--log", log, "--watch-pid", QString::number(QCoreApplication::applicationPid())};
        if (workers) argv << "--workers-dir" << m_dir.filePath(QStringLiteral("workers")) << "--worker-exe" << QStringLiteral(VNT_WORKER_EXE);
        m_proc.start(QFileInfo(QStringLiteral(VNT_WORKER_EXE)).path() + QStringLiteral("/vantora-stubsvc"), argv);
        if (const QString words = vnt_test::wait_started(m_proc, vnt_test::ms(5000)); !words.isEmpty()) {
            vnt_test::warn_bound(words);
            return false;
        }
        return vnt_test::wait_for([&] {
            QFile p(port_file);
            // A port file that is absent, empty or not a number leaves port at 0 and the polling
            // goes on; "40123\n" is trimmed and ends it with 40123.
            return p.open(QIODevice::ReadOnly) && (port = p.readAll().trimmed().toInt()) > 0;
        }, vnt_test::ms(10000), QStringLiteral("the console stub's port file %1").arg(port_file));
    }
    // Also fine after stop(): with no process left, processId() is 0 and resume() sends nothing.
    ~ConsoleFixture() {
        resume();
        m_proc.kill();
        m_proc.waitForFinished(vnt_test::ms(5000));
    }
    // Ends the stub: its port then refuses connections.
    void stop() {
        resume();
        m_proc.kill();
        m_proc.waitForFinished(vnt_test::ms(5000));
    }
    // Stops the stub process: requests are accepted by the kernel but not answered until resume().
    void hold() {
        // The check matters because processId() is 0 when nothing runs, and kill() with pid 0
        // signals the caller's whole process group, the test included.
        if (m_proc.processId() > 0) ::kill(static_cast<pid_t>(m_proc.processId()), SIGSTOP);
    }
    void resume() {
        if (m_proc.processId() > 0) ::kill(static_cast<pid_t>(m_proc.processId()), SIGCONT);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
    QString workers_dir() const { return m_dir.filePath(QStringLiteral("workers")); }
    // Empty when the state file can't be opened, isn't valid JSON or has no code for `user`.
    QString reset_code(const QString& user) const {
        QFile f(state);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(f.readAll()).object().value("reset_codes").toObject().value(user).toString();
    }
    // The request log's lines that contain `needle`.
    int requests(const QString& needle) const {
        QFile f(log);
        if (!f.open(QIODevice::ReadOnly)) return 0;
        int n = 0;
        // Counts lines, not occurrences: a line holding `needle` twice adds one.
        for (const QByteArray& line : f.readAll().split('\n'))
            if (QString::fromUtf8(line).contains(needle)) ++n;
        return n;
    }
    std::shared_ptr<vantoracore::K8sRegion> region(const vantoracore::K8sConfig& c) const {
        return std::make_shared<vantoracore::K8sRegion>(c, QStringLiteral("k8s"), QStringLiteral("k8s"), QStringLiteral("k8s"));
    }

    QString users, state, log;
    // Stays 0 until start() reads it; stop() keeps the number, so url() still names the closed
    // port.
    int port = 0;

private:
    // Removed with its files when the fixture goes, after the destructor body has ended the stub.
    QTemporaryDir m_dir;
    QProcess m_proc;
};
