/*
 * Loads a whole archive into memory as name and content pairs, lets a caller change the bytes, and
 * writes the pairs out as a new archive. Members keep the order they were read in, and added ones
 * go last.
 */
#pragma once
// A zip archive (a workbook, a worksheet file) as its members, read, edited as bytes and zipped again.
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace vnt_test {

struct Zip {
    QList<QPair<QString, QByteArray>> members;

    // An archive that can't be opened gives an empty list, and a member that can't be opened is
    // left out, so check for expected names with has().
    static Zip read(const QString& path) {
        Zip z;
        QuaZip zip(path);
        if (!zip.open(QuaZip::mdUnzip)) return z;
        for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
            QuaZipFile f(&zip);
            if (!f.open(QIODevice::ReadOnly)) continue;
            z.members.append({zip.getCurrentFileName(), f.readAll()});
            f.close();
        }
        return z;
    }

    // The old file is removed first, so a false result means that the earlier archive is gone too.
    bool write(const QString& path) const {
        QFile::remove(path);
        QuaZip zip(path);
        if (!zip.open(QuaZip::mdCreate)) return false;
        for (const auto& [name, data] : members) {
            QuaZipFile f(&zip);
            if (!f.open(QIODevice::WriteOnly, QuaZipNewInfo(name))) return false;
            if (f.write(data) != data.size()) return false;
            f.close();
        }
        // Closing writes the archive's central directory, so the error code is read only
        // afterwards.
        zip.close();
        return zip.getZipError() == 0;
    }

    bool has(const QString& name) const {
        for (const auto& m : members)
            if (m.first == name) return true;
        return false;
    }

    // A missing name is added with empty content, and write() would then store it; use has()
    // merely to ask. Adding another member can invalidate a reference returned earlier.
    QByteArray& operator[](const QString& name) {
        for (auto& m : members)
            if (m.first == name) return m.second;
        members.append({name, {}});
        return members.back().second;
    }
};

}  // namespace vnt_test
