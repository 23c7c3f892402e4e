#pragma once
// Workbooks written by xlsxwriter, with the first sheet's <dimension> kept, removed or replaced, for the
// readers' row counts.
#include "test_common.h"

#include <QProcess>
#include <QString>

namespace vnt_test {

// A sheet with a header (id, label) and `rows` data rows; rows < 0: the one cell 'id'. `ref`: empty keeps the writer's dimension, "-"
// removes the element, anything else replaces its ref. `truncate` keeps the first half of the file's bytes.
inline bool write_xlsx_fixture(const QString& path, int rows, const QString& ref = {}, bool truncate = false) {
    static const char* code =
        "import sys, re, zipfile, shutil, xlsxwriter\n"
        "path, rows, ref, cut = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4] == '1'\n"
        "wb = xlsxwriter.Workbook(path + '.tmp')\n"
        "ws = wb.add_worksheet('Data')\n"
        "ws.write_row(0, 0, ['id'] if rows < 0 else ['id', 'label'])\n"
        "for i in range(rows): ws.write_row(i + 1, 0, [i, 'r%d' % i])\n"
        "wb.close()\n"
        "with zipfile.ZipFile(path + '.tmp') as src, zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as dst:\n"
        "    for item in src.infolist():\n"
        "        data = src.read(item.filename)\n"
        "        if item.filename == 'xl/worksheets/sheet1.xml' and ref:\n"
        "            new = b'' if ref == '-' else ('<dimension ref=\"%s\"/>' % ref).encode()\n"
        "            data, n = re.subn(rb'<dimension [^>]*/>', new, data)\n"
        "            assert n == 1\n"
        "        dst.writestr(item, data)\n"
        "if cut:\n"
        "    data = open(path, 'rb').read()\n"
        "    open(path, 'wb').write(data[:len(data) // 2])\n";
    const Run p = run_process(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QString::fromLatin1(code), path, QString::number(rows), ref,
             truncate ? QStringLiteral("1") : QStringLiteral("0")}, ms(60000));
    if (!p.ok()) {
        qWarning("xlsxwriter failed: %s", qPrintable(p.failure()));
        return false;
    }
    QFile::remove(path + QStringLiteral(".tmp"));
    return true;
}

}  // namespace vnt_test
