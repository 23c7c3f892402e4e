#pragma once
// Fake `docker`, `podman` and `x-terminal-emulator` programs in a folder put first on PATH. Each records its
// argv as one JSON line in calls.jsonl, answers `info` (exit 0 when running) and `images` (one tag a line, or
// a failing exit when the scenario has no list) from scenario.json, and waits while the file `hold` exists.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QStringList>
#include <optional>

class FakeEngine {
public:
    FakeEngine() {
        m_old_path = qgetenv("PATH");
        static const char* kScript = R"(#!/usr/bin/python3
import json, os, sys, time
d = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(d, 'calls.jsonl'), 'a') as f:
    f.write(json.dumps([os.path.basename(sys.argv[0])] + sys.argv[1:]) + '\n')
while os.path.exists(os.path.join(d, 'hold')):
    time.sleep(0.02)
with open(os.path.join(d, 'scenario.json')) as f:
    sc = json.load(f)
cmd = sys.argv[1] if len(sys.argv) > 1 else ''
if cmd == 'info':
    sys.exit(0 if sc.get('running') else 1)
if cmd == 'images':
    images = sc.get('images')
    if images is None:
        sys.exit(1)
    print('\n'.join(images))
sys.exit(0)
)";
        for (const char* name : {"docker", "podman", "x-terminal-emulator"}) {
            QFile f(m_dir.filePath(QString::fromLatin1(name)));
            if (f.open(QIODevice::WriteOnly)) f.write(kScript);
            f.close();
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        set_scenario(true, QStringList{});
        qputenv("PATH", m_dir.path().toLocal8Bit() + ':' + m_old_path);
    }
    ~FakeEngine() {
        release();
        qputenv("PATH", m_old_path);
    }
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    void set_scenario(bool running, const std::optional<QStringList>& images) {
        QJsonObject o{{"running", running}};
        o.insert("images", images ? QJsonValue(QJsonArray::fromStringList(*images)) : QJsonValue());
        QFile f(m_dir.filePath(QStringLiteral("scenario.json")));
        if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(o).toJson());
    }
    // Drops one program (as if not installed).
    void remove(const QString& name) { QFile::remove(m_dir.filePath(name)); }
    void hold() {
        QFile f(m_dir.filePath(QStringLiteral("hold")));
        if (f.open(QIODevice::WriteOnly)) f.write("1");
    }
    void release() { QFile::remove(m_dir.filePath(QStringLiteral("hold"))); }

    // Every recorded call, program name first.
    QList<QStringList> calls() const {
        QList<QStringList> out;
        QFile f(m_dir.filePath(QStringLiteral("calls.jsonl")));
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.trimmed().isEmpty()) continue;
            QStringList argv;
            for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) argv << v.toString();
            out << argv;
        }
        return out;
    }
    QString dir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_old_path;
};
