#pragma once
// The fuzz harnesses' seed corpora (tests/fuzz/corpus_<kind>), read by the suites that replay them.
#include <QDir>
#include <QFile>
#include <QStringList>

namespace vnt_test {

// The seed files of tests/fuzz/corpus_<kind>, by name.
inline QStringList corpus_files(const QString& kind) {
    const QDir dir(QStringLiteral(VNT_FIXTURES_DIR "/../fuzz/corpus_") + kind);
    QStringList files;
    for (const QString& f : dir.entryList(QDir::Files, QDir::Name)) files << dir.filePath(f);
    return files;
}

inline QByteArray read_bytes(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace vnt_test
